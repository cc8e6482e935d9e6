// The design host: a Qt window over the designer's model. Palette tabs with
// the classes the loaded design packages registered (each with its
// "CLASSNAME" bitmap), the designed form (visual components as outlines with
// their captions, the others as their palette bitmaps, pin links as lines in
// their stream type's colour and width), the object inspector (the rows the
// inspector model gives, drawn by its painter), a context menu with the
// component editor's verbs, the form's handler list, and saving.
//
// Every edit runs in the model (TFormDesigner, TObjectInspectorModel, the
// editors, the pins); the window only shows what the model holds and hands
// clicks and typed values to it.
//
// Ownership: the host owns its designer, inspector model and widgets; the
// designer owns the designed root. Main thread only.
#pragma once

#include <QFont>
#include <QImage>
#include <QMainWindow>

#include <functional>

#include <memory>
#include <vector>

#include "platform/designer/FormDesigner.h"
#include "platform/designer/PropertyGrid.h"
#include "rtl/Messages.h"

class QListWidget;
class QMenu;
class QTabBar;
class QTabWidget;
class QTimer;
class QToolButton;
class TCVBasicPin;
class TControl;
class TDsnHostFormView;
class TDsnHostInspectorView;

namespace designhost {

// A pin link as the form view draws it.
struct TLinkLine {
  TCVBasicPin* Source = nullptr;
  TCVBasicPin* Sink = nullptr;
  QPoint From, To;  // form coordinates
  unsigned Rgb = 0;  // 0xRRGGBB
  int Width = 1;
};

// The class of the root a form text names, read as the form reader reads
// it; nullptr when the reader refuses the text or the class is not
// registered.
const TClassInfo* RootClassOfText(const String& Text);

// The published pins of a component, in declaration order.
std::vector<TCVBasicPin*> ComponentPins(TComponent* Component);

// The font the form view draws a control's caption in.
QFont CaptionFont(TControl* Control);

// The bitmap of a class from the loaded modules' resources (Suffix "" for
// 24 px, "16", "32"); a null image when no module holds it.
QImage ClassBitmap(const TClassInfo& Class, const char* Suffix = "");

}  // namespace designhost

class TDesignHost : public QMainWindow {
public:
  TDesignHost();
  ~TDesignHost() override;

  // Reads a form file: its root class must be registered. A file that
  // cannot be read raises (EReadError with the line, EFOpenError, ...) and
  // the host keeps what it showed.
  void OpenForm(const String& FileName);
  // Writes the form's text to FileName (the opened file when empty).
  void SaveForm(const String& FileName = String());
  const String& FileName() const { return FFileName; }
  // Before the form goes (the window closes, File > Open): with changes not
  // saved, asks "Save", "Discard" or "Cancel". False keeps the form: Cancel,
  // or a save that failed.
  bool MayReplaceForm();

  TFormDesigner* Designer() const { return FDesigner.get(); }
  TObjectInspectorModel* Inspector() const { return FInspector.get(); }

  // What the views show, rebuilt from the model.
  void Refresh();
  // The links the form view draws and where a component's tile lies.
  std::vector<designhost::TLinkLine> Links();
  QRect ComponentRect(TComponent* Component);
  QWidget* FormView() const;
  QWidget* InspectorView() const;
  QTabWidget* Palette() const { return FPalette; }
  QListWidget* HandlerList() const { return FHandlers; }

  // The pins of the form that Pin can link to (the compatible ones).
  std::vector<TCVBasicPin*> CompatiblePins(TCVBasicPin* Pin);
  // The pin an inspector row edits; nullptr for other rows.
  TCVBasicPin* RowPin(int Row);
  // Links the row's pin to Target (nullptr: unlinks it).
  void LinkRowPin(int Row, TCVBasicPin* Target);

  // The class the next click on the form drops (nullptr: none).
  void ArmClass(const TClassInfo* Class) { FArmed = Class; }
  TComponent* DropArmed(const QPoint& At);
  // The component editor's verbs, a separator and "Delete", as a menu whose
  // actions run them through Guard and refresh the views; nullptr without a
  // designer. The menu holds the editor.
  std::unique_ptr<QMenu> VerbMenu(TComponent* Component);
  // Shows the verb menu at a screen position (blocks until it closes).
  void ShowVerbs(TComponent* Component, const QPoint& ScreenPos);
  // Drops down an inspector row's value list at a screen position, its
  // entries drawn by the inspector painter; a click on an entry sets the row
  // to it. The list closes (and frees itself) on a click or Escape. Returns
  // the shown list; nullptr for a row that does not exist.
  QWidget* DropValueList(int Row, const QPoint& ScreenPos);
  // Runs an action of the model; an exception becomes a message box.
  void Guard(const std::function<void()>& Body);

protected:
  // The window is a top-level window of the class library's registry (the
  // frontmost while shown), its frame kept current: dialogs that centre on
  // the thread's topmost window (the devices dialog) centre on it.
  void moveEvent(QMoveEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
  void changeEvent(QEvent* Event) override;
  // With changes not saved, asks to save them first (MayReplaceForm;
  // Cancel keeps the window). The class library keeps the application running after its last
  // window closes (its main form ends the run): a closed host ends the event
  // loop.
  void closeEvent(QCloseEvent* Event) override;

private:
  void BuildPalette();
  // Offers only the classes of the designed root's class group: a class of
  // another group (the other toolkit's control of the same name) would be
  // read back from the saved form as this group's class.
  void UpdatePaletteForRoot();
  // Records the frame for the registry and brings the window to its front.
  void UpdateRegistry();
  void ReplaceDesigner(Ref<TFormDesigner> Designer);
  // Lets the designed form go (the old one when another is opened).
  void CloseDesigner();
  friend class ::TDsnHostFormView;
  friend class ::TDsnHostInspectorView;

  Ref<TFormDesigner> FDesigner;
  std::unique_ptr<TObjectInspectorModel> FInspector;
  String FFileName;
  const TClassInfo* FArmed = nullptr;
  QTabWidget* FPalette = nullptr;
  // The palette's buttons and the class each drops.
  std::vector<std::pair<QToolButton*, const TClassInfo*>> FPaletteButtons;
  TDsnHostFormView* FFormView = nullptr;
  TDsnHostInspectorView* FInspectorView = nullptr;
  QTabBar* FInspectorPages = nullptr;
  QListWidget* FHandlers = nullptr;
  QTimer* FWatch = nullptr;
  HWND FHandle = 0;  // the window's entry in the class library's registry
  int FSeenModified = -1;
  int FSavedModified = 0;  // the designer's change count the file holds
};
