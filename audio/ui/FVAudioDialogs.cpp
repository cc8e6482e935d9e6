/*
 * Supplies two modal dialogs, one to pick an output device by name and one to pick a wave format
 * from a list of offered ones. The device dialog only passes the names on to a shared list dialog,
 * while the format chooser is a form built here from two linked drop-down lists. A format is
 * passed around as its index in the caller's list: InitialChoice finds the one to open on, the
 * form maps list positions back to indices, and Chosen gives the result. The unit functions at the
 * end install both dialogs as hooks and later restore the earlier hooks.
 */
#include "audio/ui/FVAudioDialogs.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "audio/FVAudioOut.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win/WinApi.h"
#include "rtl/Messages.h"
#include "rtl/Scope.h"
#include "signal/streams/TRStreamTypes.h"
#include "signal/ui/QBDeviceListFormUnit.h"

// ------------------------------------------------------------ device choice
bool FVExecuteDeviceSelectDialog(const TStrings& AList, const String& ACurrent, String& ASelection) {
  // The names keep their order; the result and ASelection come straight from the list dialog.
  std::vector<String> names;
  for (Integer i = 0; i < AList.Count(); ++i)
    names.push_back(AList.Strings(i));
  return QBExecuteDeviceListDialog(names, ACurrent, ASelection);
}

// ----------------------------------------------------------- format chooser
namespace {

// Reads the record's bytes in place, so each offered format must hold at least a whole
// WAVEFORMATEX.
const WAVEFORMATEX& Header(const acm::FormatChoice& c) { return *reinterpret_cast<const WAVEFORMATEX*>(c.Format.data()); }

// The offered format the request opens on: the one equal to its record, else
// the first of the same tag, channels and rate, else the first of the same
// tag; -1 when none.
int InitialChoice(const ACMFORMATCHOOSEA& req, const std::vector<acm::FormatChoice>& formats) {
  // Without the flag the request's record is ignored, even when one is passed.
  if (!(req.fdwStyle & ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT) || !req.pwfx)
    return -1;
  const WAVEFORMATEX& want = *req.pwfx;
  // cbSize counts the extra bytes behind the header. The cap at cbwfx keeps the comparison within
  // the size the caller stated: with an 18-byte header and cbSize 2, a cbwfx of 50 gives 20 and a
  // cbwfx of 18 gives 18.
  const std::size_t size = std::min<std::size_t>(req.cbwfx, sizeof(WAVEFORMATEX) + want.cbSize);
  int near = -1, sameTag = -1;
  for (std::size_t i = 0; i < formats.size(); ++i) {
    const auto& f = formats[i].Format;
    const WAVEFORMATEX& h = Header(formats[i]);
    // An equal record ends the search at once, even if a weaker match was noted earlier.
    if (f.size() == size && std::memcmp(f.data(), req.pwfx, size) == 0)
      return static_cast<int>(i);
    if (h.wFormatTag != want.wFormatTag)
      continue;
    if (sameTag < 0)
      sameTag = static_cast<int>(i);
    if (near < 0 && h.nChannels == want.nChannels && h.nSamplesPerSec == want.nSamplesPerSec)
      near = static_cast<int>(i);
  }
  return near >= 0 ? near : sameTag;
}

// The chooser's form: the tags, the chosen tag's formats, OK and Cancel.
class TFVFormatChooserForm : public TForm {
public:
  FV_CLASS(TFVFormatChooserForm, TForm)
  explicit TFVFormatChooserForm(TComponent* AOwner) : TForm(AOwner) {}

  // Lays the form out for formats (which outlive it).
  void Build(const String& ACaption, const std::vector<acm::FormatChoice>& AFormats, int AInitial) {
    // FillAttributes reads through this pointer, later also from the OnSelect handler, so it is
    // set first.
    FFormats = &AFormats;
    SetCaption(ACaption);
    Position = poMainFormCenter;
    SetClientWidth(360);
    SetClientHeight(108);
    AddLabel("&Format:", 12);
    FTag = AddCombo("FormatTag", 8);
    AddLabel("&Attributes:", 42);
    FAttributes = AddCombo("FormatAttributes", 38);
    // Must exist before the first FillAttributes, which switches it on or off.
    FOK = AddButton("OKButton", "OK", 194, mrOk);
    FOK->Default = true;
    AddButton("CancelButton", "Cancel", 276, mrCancel)->Cancel = true;
    // Each tag name is kept once, in order of first appearance: tags A, B, A give A, B. The
    // positions in FTag therefore match those in FTagNames.
    for (const auto& f : AFormats)
      if (std::find(FTagNames.begin(), FTagNames.end(), f.TagName) == FTagNames.end())
        FTagNames.push_back(f.TagName);
    for (const auto& t : FTagNames)
      FTag->Items()->Add(t);
    // Without a match the form opens on the first offered format; with nothing offered it stays at
    // -1 and no tag is selected.
    const int initial = AInitial >= 0 ? AInitial : (AFormats.empty() ? -1 : 0);
    if (initial >= 0) {
      const auto& name = AFormats[static_cast<std::size_t>(initial)].TagName;
      FTag->SetItemIndex(static_cast<Integer>(std::find(FTagNames.begin(), FTagNames.end(), name) - FTagNames.begin()));
    }
    FillAttributes(initial);
    // Passes -1, which is never an offered index, so a newly selected tag opens on its first
    // format.
    FTag->OnSelect = TNotifyEvent([this](TObject*) { FillAttributes(-1); });
  }

  // The chosen format's index, -1 for none.
  int Chosen() const {
    // Translates the list position into the caller's index: with FShown holding 4 and 7, position
    // 1 returns 7.
    const Integer i = FAttributes->ItemIndex();
    return i >= 0 && static_cast<std::size_t>(i) < FShown.size() ? FShown[static_cast<std::size_t>(i)] : -1;
  }

private:
  void AddLabel(const String& AText, Integer ATop) {
    TLabel* l = Create<TLabel>(this);
    l->SetParent(this);
    l->SetBounds(8, ATop, 72, 16);
    l->SetCaption(AText);
  }
  TComboBox* AddCombo(const String& AName, Integer ATop) {
    TComboBox* c = Create<TComboBox>(this);
    c->SetName(AName);
    c->SetStyle(csDropDownList);
    c->SetParent(this);
    c->SetBounds(84, ATop, 268, 22);
    return c;
  }
  TButton* AddButton(const String& AName, const String& AText, Integer ALeft, TModalResult AResult) {
    TButton* b = Create<TButton>(this);
    b->SetName(AName);
    b->SetParent(this);
    b->SetBounds(ALeft, 74, 75, 25);
    b->SetCaption(AText);
    // Pressing the button ends ShowModal with this value, which FVChooseAcmFormat compares with
    // mrOk.
    b->ModalResult = AResult;
    return b;
  }
  // Lists the formats of the selected tag and selects ASelect (an index in
  // the offered formats) or the first of them.
  void FillAttributes(int ASelect) {
    // FShown and the visible items are cleared and filled together, so a position means the same
    // format in both.
    FShown.clear();
    FAttributes->Items()->Clear();
    const Integer t = FTag->ItemIndex();
    if (t >= 0 && static_cast<std::size_t>(t) < FTagNames.size())
      for (std::size_t i = 0; i < FFormats->size(); ++i)
        if ((*FFormats)[i].TagName == FTagNames[static_cast<std::size_t>(t)]) {
          FShown.push_back(static_cast<int>(i));
          FAttributes->Items()->Add((*FFormats)[i].Description);
        }
    // With FShown holding 4 and 7, an ASelect of 7 selects position 1, and an ASelect not listed
    // selects position 0.
    const auto at = std::find(FShown.begin(), FShown.end(), ASelect);
    FAttributes->SetItemIndex(FShown.empty() ? -1 : at != FShown.end() ? static_cast<Integer>(at - FShown.begin()) : 0);
    // With no format listed OK is disabled, so the form can only be cancelled.
    FOK->SetEnabled(!FShown.empty());
  }

  const std::vector<acm::FormatChoice>* FFormats = nullptr;
  std::vector<String> FTagNames;
  std::vector<int> FShown;  // the offered index of each listed format
  TComboBox* FTag = nullptr;
  TComboBox* FAttributes = nullptr;
  TButton* FOK = nullptr;
};

}  // namespace

FV_PUBLISHED_INLINE(TFVFormatChooserForm)

int FVChooseAcmFormat(const ACMFORMATCHOOSEA& ARequest, const std::vector<acm::FormatChoice>& AFormats) {
  if (!rtl::IsMainThread())
    throw EInvalidOperation("Cannot show the format chooser outside the main thread");
  TFVFormatChooserForm* form = TCustomForm::CreateNew<TFVFormatChooserForm>(nullptr);
  // Frees the form on every way out, also when Build or ShowModal throws.
  rtl::ScopeExit freeForm([form] { form->Free(); });
  form->Build(ARequest.pszTitle && *ARequest.pszTitle ? String(ARequest.pszTitle) : String("Sound Selection"), AFormats,
              InitialChoice(ARequest, AFormats));
  if (form->ShowModal() != mrOk)
    return -1;
  return form->Chosen();
}

// --------------------------------------------------------------------- unit
namespace {

std::mutex gPreviousMutex;
TFVDeviceSelectDialog gPreviousDevice;  // with gPreviousMutex
acm::FormatChooser gPreviousChooser;    // with gPreviousMutex

void FVAudioDialogsInitialize() {
  std::lock_guard g(gPreviousMutex);
  // Each setter returns the hook it replaces, which is kept for FVAudioDialogsFinalize.
  gPreviousDevice = FVSetDeviceSelectDialog(&FVExecuteDeviceSelectDialog);
  gPreviousChooser = acm::SetFormatChooser(&FVChooseAcmFormat);
}

void FVAudioDialogsFinalize() {
  std::lock_guard g(gPreviousMutex);
  // The exchange leaves the saved variable empty, so this unit does not hold on to anything the
  // earlier hook captured.
  FVSetDeviceSelectDialog(std::exchange(gPreviousDevice, nullptr));
  acm::SetFormatChooser(std::exchange(gPreviousChooser, nullptr));
}

}  // namespace

// With constinit the compiler rejects a run-time initializer, so the record is ready before any
// dynamic initialization starts.
constinit const rtl::Unit FVAudioDialogsUnit{
    "FVAudioDialogs", &FVAudioDialogsInitialize, &FVAudioDialogsFinalize, {&QBDeviceListFormUnit}};
