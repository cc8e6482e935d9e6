// The graph preview window form and the hidden form it gives graph owners.
#include "directshow/ui/GZDSPreviewFormUnit.h"

#include "directshow/DSGraphProperty.h"

void TGZDSPreviewForm::CreateParams(TCreateParams& Params) {
  TForm::CreateParams(Params);
  // The style is assigned, not combined, so every bit the base class chose is dropped. This has to
  // follow the base call, which would otherwise overwrite it.
  Params.Style = WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
}

FV_PUBLISHED(TGZDSPreviewForm, )

namespace {

// A graph owner's hidden form over a TGZDSPreviewForm it owns.
class TPreviewHiddenForm final : public TDSHiddenForm {
public:
  // The form is created without an owner, so the destructor is what frees it.
  TPreviewHiddenForm() : FForm(Create<TGZDSPreviewForm>(nullptr)) {}
  ~TPreviewHiddenForm() override { FForm->Free(); }
  HWND Handle() const override { return FForm->Handle(); }
  // Returns the procedure that was installed before, so the caller can pass messages on to it or
  // put it back later.
  TWndMethod ReplaceWindowProc(TWndMethod Proc) override { return std::exchange(FForm->WindowProc, std::move(Proc)); }
  void Show() override { FForm->Show(); }
  void Hide() override { FForm->Hide(); }
  bool Visible() const override { return FForm->Visible(); }
  Integer ClientWidth() const override { return FForm->ClientWidth(); }
  Integer ClientHeight() const override { return FForm->ClientHeight(); }
  void SetOnResize(TNotifyEvent Handler) override { FForm->OnResize = std::move(Handler); }
  // The pointer is only lent and is valid no longer than this object.
  TComponent* Form() const override { return FForm; }

private:
  TGZDSPreviewForm* FForm;
};

void PreviewFormInit() {
  // Each call makes a new object with its own form, so no two graph owners share a window.
  DSSetHiddenFormFactory([]() -> std::unique_ptr<TDSHiddenForm> { return std::make_unique<TPreviewHiddenForm>(); });
}
void PreviewFormFini() { DSSetHiddenFormFactory(nullptr); }

}  // namespace

constinit const rtl::Unit GZDSPreviewFormUnit{"GZDSPreviewFormUnit", &PreviewFormInit, &PreviewFormFini, {}};
