#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include <utility>

#include "platform/vcl/ActnList.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/Resources.h"
#include "platform/vcl/StdCtrls.h"
#include "rtl/Filer.h"
#include "rtl/Scope.h"

namespace {

// A form with an action list, a button and a popup menu on a list box, all
// from its form file.
class TActionsForm : public TForm {
  FV_CLASS(TActionsForm, TForm)
  explicit TActionsForm(TComponent* AOwner) : TForm(AOwner) {}
  void AddExecute(TObject*) { ++Added; }
  void UpExecute(TObject*) { ++Ups; }
  void ListUpdate(TBasicAction* Action, bool& Handled) {
    if (Action == UpAction) {
      UpAction->SetEnabled(UpAllowed);
      Handled = true;
    }
  }
  void OtherClick(TObject*) { ++Others; }

  TActionList* ActionList1 = nullptr;
  TAction* AddAction = nullptr;
  TAction* UpAction = nullptr;
  TButton* AddButton = nullptr;
  TListBox* List = nullptr;
  TPopupMenu* ListPopup = nullptr;
  TMenuItem* AddItem = nullptr;
  TMenuItem* Line = nullptr;
  TMenuItem* UpItem = nullptr;
  TMenuItem* OtherItem = nullptr;
  int Added = 0, Ups = 0, Others = 0;
  bool UpAllowed = false;
};

}  // namespace

FV_PUBLISHED(TActionsForm,
  .Field("ActionList1", &TActionsForm::ActionList1)
  .Field("AddAction", &TActionsForm::AddAction)
  .Field("UpAction", &TActionsForm::UpAction)
  .Field("AddButton", &TActionsForm::AddButton)
  .Field("List", &TActionsForm::List)
  .Field("ListPopup", &TActionsForm::ListPopup)
  .Field("AddItem", &TActionsForm::AddItem)
  .Field("Line", &TActionsForm::Line)
  .Field("UpItem", &TActionsForm::UpItem)
  .Field("OtherItem", &TActionsForm::OtherItem)
  .Method("AddExecute", &TActionsForm::AddExecute)
  .Method("UpExecute", &TActionsForm::UpExecute)
  .Method("ListUpdate", &TActionsForm::ListUpdate)
  .Method("OtherClick", &TActionsForm::OtherClick))

namespace {

const char* const kActionsForm = R"(object ActionsForm: TActionsForm
  Caption = 'Actions'
  ClientHeight = 200
  ClientWidth = 300
  object AddButton: TButton
    Left = 8
    Top = 8
    Width = 75
    Height = 25
    Action = AddAction
  end
  object List: TListBox
    Left = 8
    Top = 40
    Width = 200
    Height = 150
    PopupMenu = ListPopup
  end
  object ActionList1: TActionList
    OnUpdate = ListUpdate
    object AddAction: TAction
      Caption = '&Add'
      OnExecute = AddExecute
    end
    object UpAction: TAction
      Caption = '&Up'
      ShortCut = 16422
      OnExecute = UpExecute
    end
  end
  object ListPopup: TPopupMenu
    object AddItem: TMenuItem
      Action = AddAction
    end
    object Line: TMenuItem
      Caption = '-'
    end
    object UpItem: TMenuItem
      Action = UpAction
    end
    object OtherItem: TMenuItem
      Caption = 'Other'
      OnClick = OtherClick
    end
  end
end
)";

class ActionsMenusTest : public ::testing::Test {
protected:
  void SetUp() override {
    Application()->Initialize();
    Application()->OnException = TExceptionEvent([](TObject*, Exception& e) { ADD_FAILURE() << e.Message; });
    vcl::RegisterResource("TACTIONSFORM", kActionsForm);
    Form = Create<TActionsForm>(nullptr);
  }
  void TearDown() override {
    FreeAndNil(Form);
    Application()->OnException.Clear();
  }
  TActionsForm* Form = nullptr;
};

// What the shown menu offers: its texts ("-" for a separator) and which are enabled.
struct MenuSeen {
  std::vector<String> texts;
  std::vector<bool> enabled;
};

// Reads the next popup menu, then chooses its row `pick` by keys (-1: Escape).
void DriveMenu(MenuSeen& seen, int pick) {
  QTimer::singleShot(0, [&seen, pick] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    for (QAction* a : menu->actions()) {
      seen.texts.push_back(a->isSeparator() ? "-" : a->text().toStdString());
      seen.enabled.push_back(a->isEnabled());
    }
    if (pick < 0) {
      QTest::keyClick(menu, Qt::Key_Escape);
      return;
    }
    menu->setActiveAction(menu->actions().at(pick));
    QTest::keyClick(menu, Qt::Key_Return);
  });
}

TEST_F(ActionsMenusTest, ActionsFromTheFormFileDriveButtonsMenusAndShortcuts) {
  TActionsForm* f = Form;
  ASSERT_EQ(f->ActionList1->ActionCount(), 2);
  EXPECT_EQ(f->AddAction->ActionList(), f->ActionList1);
  EXPECT_EQ(f->UpAction->ShortCut(), ShortCut(VK_UP, {ssCtrl}));
  // The button shows its action and runs it.
  EXPECT_EQ(f->AddButton->Caption(), "&Add");
  EXPECT_EQ(static_cast<QPushButton*>(f->AddButton->Widget())->text().toStdString(), "Add");
  QTest::mouseClick(f->AddButton->Widget(), Qt::LeftButton);
  EXPECT_EQ(f->Added, 1);
  f->AddAction->SetEnabled(false);
  EXPECT_FALSE(f->AddButton->Enabled());
  f->AddAction->SetCaption("&Append");
  EXPECT_EQ(f->AddButton->Caption(), "&Append");
  f->AddAction->SetEnabled(true);

  // The menu tree as read, and the popup the list box's context menu shows.
  ASSERT_EQ(f->ListPopup->Items()->Count(), 4);
  EXPECT_EQ(f->UpItem->Parent(), f->ListPopup->Items());
  EXPECT_TRUE(f->Line->IsLine());
  f->Show();
  MenuSeen seen;
  DriveMenu(seen, 0);
  QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(10, 10), f->List->Widget()->mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(f->List->Widget(), &menuKey);
  EXPECT_EQ(f->ListPopup->PopupComponent, f->List);
  // The list-wide update ran before it showed: Up is disabled.
  EXPECT_EQ(seen.texts, (std::vector<String>{"&Append", "-", "&Up", "Other"}));
  EXPECT_EQ(seen.enabled, (std::vector<bool>{true, true, false, true}));
  EXPECT_EQ(f->Added, 2);

  // Chosen: an item with its own handler; Escape: nothing.
  MenuSeen again;
  DriveMenu(again, 3);
  f->ListPopup->Popup(50, 50);
  EXPECT_EQ(f->Others, 1);
  MenuSeen none;
  DriveMenu(none, -1);
  f->ListPopup->Popup(50, 50);
  EXPECT_EQ(f->Others + f->Added + f->Ups, 3);

  // The shortcut runs the action when its update allows it, whichever
  // control has the focus.
  f->Widget()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(f->Widget()));
  f->List->SetFocus();
  QTest::keyClick(f->List->Widget(), Qt::Key_Up, Qt::ControlModifier);
  EXPECT_EQ(f->Ups, 0);
  f->UpAllowed = true;
  QTest::keyClick(f->List->Widget(), Qt::Key_Up, Qt::ControlModifier);
  EXPECT_EQ(f->Ups, 1);
  EXPECT_TRUE(f->UpItem->Enabled);  // the item follows the action

  // Freeing an action unlinks what showed it.
  f->AddAction->Free();
  f->AddAction = nullptr;
  EXPECT_EQ(f->AddButton->Action(), nullptr);
  EXPECT_EQ(f->AddItem->Action(), nullptr);
  EXPECT_EQ(f->ActionList1->ActionCount(), 1);
  QTest::mouseClick(f->AddButton->Widget(), Qt::LeftButton);
  EXPECT_EQ(f->Added, 2);
}

TEST(MenuItemsTest, ItemsNestAndRefuseCycles) {
  TPopupMenu* menu = Create<TPopupMenu>(nullptr);
  rtl::ScopeExit freeMenu([menu] { menu->Free(); });
  TMenuItem* a = Create<TMenuItem>(nullptr);
  TMenuItem* b = Create<TMenuItem>(nullptr);
  menu->Items()->Add(a);
  a->Add(b);
  EXPECT_THROW(b->Add(a), EInvalidOperation);
  EXPECT_THROW(a->Add(a), EInvalidOperation);
  menu->Items()->Insert(0, b);  // moves it
  EXPECT_EQ(a->Count(), 0);
  EXPECT_EQ(menu->Items()->IndexOf(b), 0);
  EXPECT_THROW(menu->Items()->Items(5), EListError);
  b->Free();
  EXPECT_EQ(menu->Items()->Count(), 1);
  // a, without an owner, goes with the menu.
}

TEST(ImageListTest, MaskedImagesKeepTheirShapeAndIndexes) {
  Application()->Initialize();
  // Two 16 x 16 images side by side: red squares in the middle on a
  // background of the colour of the bottom-left pixel.
  TBitmap* strip = Create<TBitmap>();
  rtl::ScopeExit freeStrip([strip] { strip->Free(); });
  strip->SetSize(32, 16);
  strip->Canvas()->Brush()->Color = clFuchsia;
  strip->Canvas()->FillRect(TRect{0, 0, 32, 16});
  strip->Canvas()->Brush()->Color = clRed;
  strip->Canvas()->FillRect(TRect{4, 4, 12, 12});
  strip->Canvas()->Brush()->Color = clBlue;
  strip->Canvas()->FillRect(TRect{20, 4, 28, 12});
  TImageList* images = Create<TImageList>(nullptr);
  rtl::ScopeExit freeImages([images] { images->Free(); });
  EXPECT_EQ(images->AddMasked(strip, strip->Canvas()->Pixel(0, 15)), 0);
  ASSERT_EQ(images->Count(), 2);
  EXPECT_EQ(images->Pixels(0)[0], 0u);
  EXPECT_EQ(images->Pixels(0)[5 * 16 + 5], 0xFFFF0000u);
  EXPECT_EQ(images->Pixels(1)[5 * 16 + 5], 0xFF0000FFu);

  // Drawn over white: the masked pixels let it show.
  TBitmap* target = Create<TBitmap>();
  rtl::ScopeExit freeTarget([target] { target->Free(); });
  target->SetSize(20, 20);
  target->Canvas()->Brush()->Color = clWhite;
  target->Canvas()->FillRect(TRect{0, 0, 20, 20});
  images->Draw(target->Canvas(), 2, 2, 1);
  EXPECT_EQ(target->Canvas()->Pixel(3, 3), clWhite);
  EXPECT_EQ(target->Canvas()->Pixel(8, 8), clBlue);

  images->Delete(0);
  ASSERT_EQ(images->Count(), 1);
  EXPECT_EQ(images->Pixels(0)[5 * 16 + 5], 0xFF0000FFu);
  EXPECT_THROW(images->Delete(1), EInvalidOperation);
  TBitmap* small = Create<TBitmap>();
  rtl::ScopeExit freeSmall([small] { small->Free(); });
  small->SetSize(8, 8);
  EXPECT_THROW(images->AddMasked(small, clWhite), EInvalidOperation);
  images->SetWidth(8);
  EXPECT_EQ(images->Count(), 0);
}

}  // namespace

namespace {

// The object lines of a form text with their indentation.
std::vector<String> ObjectLines(const String& Text) {
  std::vector<String> lines;
  std::size_t at = 0;
  while (at < Text.size()) {
    const std::size_t end = std::min(Text.find('\n', at), Text.size());
    const String line = Text.substr(at, end - at);
    if (line.find("object ") != String::npos)
      lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

}  // namespace

// An update handler may free another action of the list: the list then
// does not update the freed one (under ASan: a use after free).
TEST_F(ActionsMenusTest, AnActionFreedByAnUpdateHandlerIsNotUpdated) {
  std::vector<TBasicAction*> seen;
  Form->ActionList1->OnUpdate = TActionEvent([&](TBasicAction* a, bool& handled) {
    seen.push_back(a);
    if (a == Form->AddAction)
      FreeAndNil(Form->UpAction);
    handled = true;
  });
  TBasicAction* add = Form->AddAction;
  Form->ActionList1->UpdateActions();
  EXPECT_EQ(seen, std::vector<TBasicAction*>{add});
  EXPECT_EQ(Form->ActionList1->ActionCount(), 1);
}

// A handler may free the action it runs for: the list's OnUpdate or
// OnExecute leaving it unhandled, or the action's own OnUpdate before a
// click executes it. Nothing more runs for the freed action (under ASan: a
// use after free).
TEST_F(ActionsMenusTest, AnActionFreedByAHandlerOfItsOwnRunsNothingMore) {
  enum Where { kListUpdate, kListExecute, kOwnUpdate };
  struct Case {
    const char* name;
    Where where;
    int ownHandlers;  // the action's own OnUpdate and OnExecute that ran
  };
  const Case cases[] = {
      {"the list's OnUpdate", kListUpdate, 0},
      {"the list's OnExecute", kListExecute, 1},
      {"its own OnUpdate", kOwnUpdate, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!Form)
      Form = Create<TActionsForm>(nullptr);
    int own = 0;
    auto freeIf = [&, this](Where where, TBasicAction* a) {
      if (c.where == where && a == Form->AddAction)
        FreeAndNil(Form->AddAction);
    };
    Form->AddAction->OnUpdate = TNotifyEvent([&](TObject* a) {
      ++own;
      freeIf(kOwnUpdate, static_cast<TBasicAction*>(a));
    });
    Form->AddAction->OnExecute = TNotifyEvent([&](TObject*) { ++own; });
    Form->ActionList1->OnUpdate = TActionEvent([&](TBasicAction* a, bool&) { freeIf(kListUpdate, a); });
    Form->ActionList1->OnExecute = TActionEvent([&](TBasicAction* a, bool&) { freeIf(kListExecute, a); });
    Form->AddItem->Click();
    EXPECT_EQ(Form->AddAction, nullptr);
    EXPECT_EQ(own, c.ownHandlers);
    EXPECT_EQ(Form->AddItem->Action(), nullptr);
    FreeAndNil(Form);
  }
}

// An update handler may free the list itself, from a call or from the loop
// about to wait: the update stops there, and the actions left, out of the
// list, are not touched by it (under ASan: a use after free).
TEST_F(ActionsMenusTest, AnActionListFreedByItsUpdateHandlerStopsUpdating) {
  for (bool idle : {false, true}) {
    SCOPED_TRACE(idle ? "the loop about to wait" : "UpdateActions");
    if (!Form)
      Form = Create<TActionsForm>(nullptr);
    std::vector<TBasicAction*> seen;
    Form->ActionList1->OnUpdate = TActionEvent([this, &seen](TBasicAction* a, bool& handled) {
      seen.push_back(a);
      handled = true;
      FreeAndNil(Form->ActionList1);  // the handler goes with it: last
    });
    TBasicAction* add = Form->AddAction;
    if (idle)
      emit QAbstractEventDispatcher::instance()->aboutToBlock();
    else
      Form->ActionList1->UpdateActions();
    EXPECT_EQ(seen, std::vector<TBasicAction*>{add});
    EXPECT_EQ(Form->ActionList1, nullptr);
    EXPECT_EQ(Form->AddAction->ActionList(), nullptr);
    EXPECT_EQ(Form->UpAction->ActionList(), nullptr);
    FreeAndNil(Form);
  }
}

// An item freed while its menu is open (a timer, a posted message) is not
// clicked when it was the one chosen (under ASan: a use after free).
TEST_F(ActionsMenusTest, AnItemFreedWhileItsMenuIsOpenIsNotClicked) {
  QTimer::singleShot(0, [this] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    menu->setActiveAction(menu->actions().at(3));
    FreeAndNil(Form->OtherItem);
    QTest::keyClick(menu, Qt::Key_Return);
  });
  Form->ListPopup->Popup(50, 50);
  EXPECT_EQ(Form->Others, 0);
  EXPECT_EQ(Form->ListPopup->Items()->Count(), 3);
}

// OnPopup may free its own menu, whether the menu was called up or shown by
// a context-menu request: nothing is shown then, and the freed menu is not
// touched again (under ASan: a use after free).
TEST_F(ActionsMenusTest, APopupMenuFreedByItsOnPopupShowsNothing) {
  for (bool request : {false, true}) {
    SCOPED_TRACE(request ? "context-menu request" : "Popup");
    if (!Form)
      Form = Create<TActionsForm>(nullptr);
    int popups = 0;
    Form->ListPopup->OnPopup = TNotifyEvent([this, &popups](TObject*) {
      ++popups;
      FreeAndNil(Form->ListPopup);  // the handler goes with it: last
    });
    // Should a menu show all the same, it is left at once.
    bool shown = false;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&shown] {
      if (QWidget* menu = QApplication::activePopupWidget()) {
        shown = true;
        menu->close();
      }
    });
    closer.start(0);
    if (request) {
      Form->Show();
      QWidget* list = Form->List->Widget();
      QContextMenuEvent e(QContextMenuEvent::Keyboard, QPoint(5, 5), list->mapToGlobal(QPoint(5, 5)));
      QApplication::sendEvent(list, &e);
      EXPECT_TRUE(e.isAccepted());
    } else {
      Form->ListPopup->Popup(50, 50);
    }
    EXPECT_EQ(popups, 1);
    EXPECT_FALSE(shown);
    EXPECT_EQ(Form->ListPopup, nullptr);
    EXPECT_EQ(Form->List->PopupMenu(), nullptr);
    FreeAndNil(Form);
  }
}

TEST_F(ActionsMenusTest, WrittenFormsNestActionsInTheirListAndItemsInTheirMenu) {
  // A sub-item made in code goes inside its parent item.
  TMenuItem* sub = Create<TMenuItem>(Form);
  sub->SetName("SubItem");
  sub->Caption = "Sub";
  Form->OtherItem->Add(sub);
  const String text = WriteComponentToText(Form);
  const std::vector<String> expected{
      "object ActionsForm: TActionsForm",   "  object AddButton: TButton",      "  object List: TListBox",
      "  object ActionList1: TActionList",  "    object AddAction: TAction",    "    object UpAction: TAction",
      "  object ListPopup: TPopupMenu",     "    object AddItem: TMenuItem",    "    object Line: TMenuItem",
      "    object UpItem: TMenuItem",       "    object OtherItem: TMenuItem",  "      object SubItem: TMenuItem"};
  EXPECT_EQ(ObjectLines(text), expected) << text;
  // Read back by a form of the same class, it writes the same text and the
  // actions and items are where they were.
  static String again;  // resources are held by reference
  again = text;
  vcl::RegisterResource("TACTIONSFORM", again);
  TActionsForm* other = Create<TActionsForm>(nullptr);
  rtl::ScopeExit freeOther([other] { other->Free(); });
  EXPECT_EQ(WriteComponentToText(other), text);
  EXPECT_EQ(other->UpAction->ActionList(), other->ActionList1);
  ASSERT_EQ(other->OtherItem->Count(), 1);
  EXPECT_EQ(other->OtherItem->Items(0)->Caption, "Sub");
  EXPECT_EQ(other->List->PopupMenu(), other->ListPopup);
}

TEST_F(ActionsMenusTest, FreeingAPopupMenuClearsTheControlsThatShowIt) {
  ASSERT_EQ(Form->List->PopupMenu(), Form->ListPopup);
  TButton* other = Create<TButton>(Form);
  other->SetParent(Form);
  other->SetPopupMenu(Form->ListPopup);
  FreeAndNil(Form->ListPopup);
  EXPECT_EQ(Form->List->PopupMenu(), nullptr);
  EXPECT_EQ(other->PopupMenu(), nullptr);
  // A context-menu request now goes to Qt's own handling, not to a freed menu.
  Form->Show();
  QWidget* list = Form->List->Widget();
  QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(5, 5), list->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(list, &request);
  // A menu set again, then unset, is no longer watched.
  TPopupMenu* menu = Create<TPopupMenu>(Form);
  other->SetPopupMenu(menu);
  other->SetPopupMenu(nullptr);
  menu->Free();
  EXPECT_EQ(other->PopupMenu(), nullptr);
}

namespace {

// The visible entries of a shown menu: "-" for a separator, a sub-menu as
// its text, ">" and its own entries.
String MenuEntries(QMenu* Menu) {
  String out;
  for (QAction* a : Menu->actions()) {
    if (!a->isVisible())
      continue;
    if (!out.empty())
      out += ' ';
    out += a->isSeparator() ? String("-") : a->text().toStdString();
    if (a->menu())
      out += ">(" + MenuEntries(a->menu()) + ")";
  }
  return out;
}

}  // namespace

// An action's update while the menu fills may free an item, a parent item or
// the menu itself: a freed item is not shown, a freed menu shows nothing, and
// the fill touches nothing freed (under ASan: a use after free).
TEST_F(ActionsMenusTest, AnUpdateWhileTheMenuFillsMayFreeItsItemsOrItself) {
  enum Victim { kAddItem, kUpItem, kOtherItem, kMenu };
  struct Case {
    const char* name;
    bool nested;  // Up under Other, a sub-menu
    bool onUp;    // freed by Up's update, else by Add's
    Victim victim;
    const char* shown;  // nullptr: no menu
  };
  const Case cases[] = {
      {"an item not yet filled", false, false, kUpItem, "&Add - Other"},
      {"the item being filled", false, true, kUpItem, "&Add - Other"},
      {"an item already filled", false, true, kAddItem, "- &Up Other"},
      {"the menu", false, false, kMenu, nullptr},
      {"the parent of the item being filled", true, true, kOtherItem, "&Add -"},
      {"the menu, from a sub-menu", true, true, kMenu, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!Form)
      Form = Create<TActionsForm>(nullptr);
    if (c.nested)
      Form->OtherItem->Add(Form->UpItem);
    TBasicAction* trigger = c.onUp ? static_cast<TBasicAction*>(Form->UpAction) : Form->AddAction;
    bool freed = false;
    Form->ActionList1->OnUpdate = TActionEvent([&, this](TBasicAction* a, bool& handled) {
      handled = true;
      if (a != trigger || std::exchange(freed, true))
        return;
      switch (c.victim) {
        case kAddItem: FreeAndNil(Form->AddItem); break;
        case kUpItem: FreeAndNil(Form->UpItem); break;
        case kOtherItem: FreeAndNil(Form->OtherItem); break;
        case kMenu: FreeAndNil(Form->ListPopup); break;
      }
    });
    bool shown = false;
    String entries;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        shown = true;
        entries = MenuEntries(menu);
        menu->close();
      }
    });
    closer.start(0);
    Form->ListPopup->Popup(50, 50);
    EXPECT_TRUE(freed);
    EXPECT_EQ(shown, c.shown != nullptr);
    EXPECT_EQ(entries, c.shown ? c.shown : "");
    FreeAndNil(Form);
  }
}
