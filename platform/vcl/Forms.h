// Forms, the screen and the application object.
//
// The screen object and its variable (Screen, SetScreen) need no widget
// toolkit and live in the `vcl` library, so that components can hold the
// screen without Qt; everything else here is the `vclqt` library.
//
// Forms: a form class T is made with Create<T>(owner); its AfterConstruction
// reads the named resource T's class name in capitals (a form file embedded
// with fv_embed_forms) into the form: EResNotFound when there is none, the
// reader's EReadError (with the line) for a bad file.
// TCustomForm::CreateNew<T>(owner) (or TCustomForm::CreateNew(class, owner)
// for a class known at run time) makes one without reading a resource: what
// a designer uses before it reads the form's text.
// A form is a top-level window; its Left/Top/Width/Height
// are those of its client area (the window manager's frame lies outside).
//
// The message loop: Run, ShowModal and ProcessMessages run Qt's event loop,
// which hosts rtl's main-thread queue (posted and sent messages, timers,
// Synchronize and Queue keep running inside modal loops and Qt's own dialogs).
//
// Ownership: the application owns the forms made with CreateForm and frees
// them in DoneApplication (call it after Run, before the units end). The
// screen lists the forms that exist; pointers it hands out are valid until
// the form is freed. Everything here is main-thread only (EInvalidOperation).
#pragma once

#include <memory>
#include <type_traits>
#include <vector>

#include "platform/vcl/Controls.h"
#include "platform/win/WinStyles.h"
#include "rtl/Classes.h"

class TCustomForm;

class TScreen : public TComponent {
public:
  FV_CLASS(TScreen, TComponent)
  explicit TScreen(TComponent* AOwner) : TComponent(AOwner) {}

  // Size of the primary screen in pixels.
  Integer Width() const;
  Integer Height() const;
  // The form that was activated last (nullptr when none is shown).
  TCustomForm* ActiveForm() const { return FActiveForm; }
  int FormCount() const { return static_cast<int>(FForms.size()); }
  TCustomForm* Forms(int Index) const;

private:
  friend class TCustomForm;
  friend class TApplication;
  std::vector<TCustomForm*> FForms;
  TCustomForm* FActiveForm = nullptr;
};

// The class library's screen; null until somebody makes one.
TScreen* Screen() noexcept;
void SetScreen(TScreen* AScreen) noexcept;

// ------------------------------------------------------------------- forms
enum TPosition {
  poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter, poDesktopCenter,
  poMainFormCenter, poOwnerFormCenter
};
FV_ENUM_INFO(TPosition, poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter,
             poDesktopCenter, poMainFormCenter, poOwnerFormCenter)
enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
FV_ENUM_INFO(TFormBorderStyle, bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin)
enum TBorderIcon { biSystemMenu, biMinimize, biMaximize, biHelp };
FV_ENUM_INFO(TBorderIcon, biSystemMenu, biMinimize, biMaximize, biHelp)
using TBorderIcons = TSet<TBorderIcon>;
enum TFormStyle { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };
FV_ENUM_INFO(TFormStyle, fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop)
enum TWindowState { wsNormal, wsMinimized, wsMaximized };
FV_ENUM_INFO(TWindowState, wsNormal, wsMinimized, wsMaximized)
enum TCloseAction { caNone, caHide, caFree, caMinimize };
FV_ENUM_INFO(TCloseAction, caNone, caHide, caFree, caMinimize)

using TCloseEvent = TEventHandler<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = TEventHandler<void(TObject* Sender, bool& CanClose)>;

// Window styles, as CreateParams fills them: platform/win/WinStyles.h.
// Posted to the application to free a form that called Release.
constexpr UINT CM_RELEASE = 0xB021;

struct TCreateParams {
  String Caption;
  Cardinal Style = 0;
  Cardinal ExStyle = 0;
  Integer X = 0, Y = 0, Width = 0, Height = 0;
  HWND WndParent = 0;
};

class TCustomForm : public TWinControl {
  FV_CLASS(TCustomForm, TWinControl)
  explicit TCustomForm(TComponent* AOwner);
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // Makes a form of class T without reading its resource: the form holds
  // what T's constructor gives it and nothing of its form file (Dummy only
  // tells CreateNew apart from Create; it is not used).
  template <class T>
  static T* CreateNew(TComponent* AOwner, Integer Dummy = 0) {
    static_assert(std::is_base_of_v<TCustomForm, T>, "CreateNew makes forms");
    (void)Dummy;
    TCreateNewScope scope;
    return Create<T>(AOwner);
  }
  // The same for a form class known at run time (a class reference): a
  // component class that descends from TCustomForm, else EInvalidCast.
  static TCustomForm* CreateNew(const TClassInfo& FormClass, TComponent* AOwner, Integer Dummy = 0);

  void SetVisible(bool Value) override;
  void SetBounds(Integer ALeft, Integer ATop, Integer AWidth, Integer AHeight) override;
  // Shows the form modally: Qt's loop runs until ModalResult is set (a button
  // with a ModalResult, Close, or the window's close box give mrCancel), then
  // hides it. EInvalidOperation on a visible form.
  virtual TModalResult ShowModal();
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult Value) { FModalResult = Value; }
  bool Modal() const { return FModalLevel > 0; }
  // Asks OnCloseQuery, then OnClose; hides (or frees, caFree) the form; a
  // modal form gets mrCancel; closing the main form ends Run.
  void Close();
  // Frees the form from the message loop, after the current message.
  void Release();
  // Moves the focus to the first control in tab order that can take it.
  void SelectFirst();
  TWinControl* ActiveControl = nullptr;

  TPosition Position = poDesigned;
  // The window's icon ("Icon.Data" in form files); empty: the default one.
  TIcon* Icon() const { return FIcon.get(); }
  void SetIcon(TIcon* Value) { FIcon->Assign(Value); }
  TFormBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TFormBorderStyle Value);
  TBorderIcons BorderIcons = {biSystemMenu, biMinimize, biMaximize};
  TFormStyle FormStyle = fsNormal;
  TWindowState WindowState = wsNormal;
  bool KeyPreview = false;
  Integer PixelsPerInch = 96;
  Integer TextHeight = 13;
  bool OldCreateOrder = false;
  bool Scaled = true;
  bool AutoScroll = false;

  TNotifyEvent OnCreate, OnDestroy, OnShow, OnHide, OnActivate, OnDeactivate;
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;

  // The window's creation parameters; override to change the style (the
  // result is applied to the Qt window: caption, frame, boxes, stay-on-top).
  virtual void CreateParams(TCreateParams& Params);
  const TCreateParams& WindowParams() const { return FParams; }

  void WndProc(TMessage& Message) override;
  // Hands a message to the form's own dispatching (WindowProc).
  void DoDrainMessage(TMessage& Message) { WindowProc(Message); }

protected:
  friend struct VclWidgetAccess;
  QWidget* CreateWidget(QWidget* AParent) override;
  void TextChanged() override;
  void WidgetMoved(Integer X, Integer Y) override;
  void WidgetResized(Integer W, Integer H) override;
  HWND RegistryParent() const override;
  bool RegistryTopLevel() const override { return true; }
  bool KeyDown(Word& Key, TShiftState Shift) override;
  virtual bool CloseQuery();
  void Activated();
  void ApplyParams();
  void PlaceOnShow();
  void UpdateWindowRect();

private:
  // Arms "the next form made on this thread reads no resource" and disarms
  // it when the making ends, also when a constructor raised before the form
  // took it.
  struct TCreateNewScope {
    TCreateNewScope() { SetCreateNew(true); }
    ~TCreateNewScope() { SetCreateNew(false); }
    TCreateNewScope(const TCreateNewScope&) = delete;
    TCreateNewScope& operator=(const TCreateNewScope&) = delete;
  };
  static void SetCreateNew(bool Value);
  TModalResult FModalResult = mrNone;
  int FModalLevel = 0;
  TModalResult* FModalExit = nullptr;  // ShowModal's answer, should the form be freed while modal
  TFormBorderStyle FBorderStyle = bsSizeable;
  TCreateParams FParams;
  bool FFixedSize = false;  // a frame without a sizing border: the window keeps the form's size
  bool FPlaced = false;
  std::unique_ptr<TIcon, TObjectFree> FIcon;
};

class TForm : public TCustomForm {
  FV_CLASS(TForm, TCustomForm)
  explicit TForm(TComponent* AOwner) : TCustomForm(AOwner) {}
};

// A frame: a control made from its own form file, placed inside a form.
class TFrame : public TCustomControl {
  FV_CLASS(TFrame, TCustomControl)
  explicit TFrame(TComponent* AOwner);
  void AfterConstruction() override;
};

// A non-visual root made from its own form file.
class TDataModule : public TComponent {
  FV_CLASS(TDataModule, TComponent)
  explicit TDataModule(TComponent* AOwner) : TComponent(AOwner) {}
  void AfterConstruction() override;
  TNotifyEvent OnCreate, OnDestroy;
  void BeforeDestruction() override;
  // In form files: actions inside their list, menu items inside their menu.
  void GetChildren(const std::function<void(TComponent*)>& Proc, TComponent* Root) override;
};

// ------------------------------------------------------------- application
using TExceptionEvent = TEventHandler<void(TObject* Sender, Exception& E)>;

class TApplication : public TComponent {
  FV_CLASS(TApplication, TComponent)
  explicit TApplication(TComponent* AOwner);
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // Starts Qt (QApplication) and the screen.
  void Initialize();
  bool MainFormOnTaskBar = false;
  String Title;
  // Makes a form owned by the application; the first one becomes MainForm.
  template <class T>
  void CreateForm(T*& Reference) {
    Reference = nullptr;
    T* form = Create<T>(this);
    Reference = form;
    if (!FMainForm)
      FMainForm = form;
  }
  TCustomForm* MainForm() const { return FMainForm; }
  // Shows the main form and runs the message loop until Terminate (closing
  // the main form terminates).
  void Run();
  void Terminate();
  bool Terminated() const;
  void ProcessMessages();
  // The application's hidden window.
  HWND Handle() const { return FHandle; }
  // An exception that left an event handler: OnException when assigned,
  // else a message box (EAbort is silent). Never throws.
  void HandleException(TObject* Sender, const std::exception_ptr& E);
  void ShowException(const Exception& E);
  TExceptionEvent OnException;

  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  void WndProc(TMessage& Message);
  TCustomForm* FMainForm = nullptr;
  HWND FHandle = 0;
};

// The process's application object (made on first use, main thread).
TApplication* Application();
// Frees the application's forms: the program's end, before the units end.
void DoneApplication();

// Instance-level reads of forms: reads the resource of Instance's class (and
// of its ancestors' classes that have one) into Instance; false when no
// resource of its class exists.
bool InitInheritedComponent(TComponent* Instance);
