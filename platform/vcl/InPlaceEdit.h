// Inside the class library only: the in-place text editor of the item views
// (list view captions, grid cells). It asks its control before it opens,
// hands the editor's keys to the control first and reports the typed text
// and the end of the edit.
#pragma once

#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QStyledItemDelegate>

#include <functional>

#include "platform/vcl/VclQt.h"

class TInPlaceDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Before an editor opens on Index: false keeps it closed.
  std::function<bool(const QModelIndex& Index)> CanEdit;
  // A key pressed in the editor: true swallows it.
  std::function<bool(QKeyEvent* Key)> Key;
  // The text as the user types it, while the editor is open.
  std::function<void(const QModelIndex& Index, const QString& Text)> Changed;
  // The edit ends with this text (Editing() is already false).
  std::function<void(const QModelIndex& Index, const QString& Text)> Commit;
  // The editor closed without handing its text over (Escape, or its cell
  // went away).
  std::function<void(const QModelIndex& Index)> Reverted;
  // Paints a cell instead of the default (when set).
  std::function<void(QPainter* P, const QStyleOptionViewItem& Option, const QModelIndex& Index)> Paint;

  bool Editing() const { return !FEditor.isNull(); }
  QLineEdit* Editor() const { return FEditor.data(); }
  // The key the view itself is handling (it may open an editor and hand it
  // the same key, which the control has seen already).
  const QKeyEvent* ViewKey = nullptr;
  // Qt's own handling by the view of the keys a line edit leaves alone
  // (Up, Down, Page Up, Page Down), which the control has seen already.
  std::function<void(QKeyEvent* Key)> ViewMove;

  QWidget* createEditor(QWidget* Parent, const QStyleOptionViewItem&, const QModelIndex& Index) const override {
    bool open = true;
    vcl::Guarded([&] { open = !CanEdit || CanEdit(Index); });
    if (!open)
      return nullptr;
    auto* e = new QLineEdit(Parent);
    e->setFrame(false);
    FEditor = e;
    QObject::connect(e, &QLineEdit::textEdited, e, [this, Index](const QString& t) {
      if (Changed && FEditor)
        vcl::Guarded([&] { Changed(Index, t); });
    });
    return e;
  }

  void setModelData(QWidget* Editor, QAbstractItemModel*, const QModelIndex& Index) const override {
    const QString text = static_cast<QLineEdit*>(Editor)->text();
    if (FEditor != Editor)
      return;
    FEditor = nullptr;
    if (Commit)
      vcl::Guarded([&] { Commit(Index, text); });
  }

  void destroyEditor(QWidget* Editor, const QModelIndex& Index) const override {
    const bool reverted = FEditor == Editor;
    if (reverted)
      FEditor = nullptr;
    QStyledItemDelegate::destroyEditor(Editor, Index);
    if (reverted && Reverted)
      vcl::Guarded([&] { Reverted(Index); });
  }

  // The text the editor starts with (only when it differs: the control
  // stores typed text as it comes, and the editor keeps its cursor).
  void setEditorData(QWidget* Editor, const QModelIndex& Index) const override {
    auto* e = static_cast<QLineEdit*>(Editor);
    const QString t = Index.data(Qt::EditRole).toString();
    if (e->text() != t)
      e->setText(t);
  }

  // The control is going: no more calls into it.
  void Detach() {
    CanEdit = nullptr;
    Key = nullptr;
    Changed = nullptr;
    Commit = nullptr;
    Reverted = nullptr;
    Paint = nullptr;
    ViewMove = nullptr;
  }

  void paint(QPainter* P, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override {
    if (Paint)
      vcl::Guarded([&] { Paint(P, Option, Index); });
    else
      QStyledItemDelegate::paint(P, Option, Index);
  }

  // Closes the open editor; Keep commits its text first (Commit runs).
  void EndEdit(bool Keep) {
    if (QLineEdit* e = FEditor.data()) {
      if (Keep)
        emit commitData(e);  // setModelData: Commit
      emit closeEditor(e, QAbstractItemDelegate::NoHint);  // destroyEditor: Reverted unless committed
    }
  }

protected:
  bool eventFilter(QObject* O, QEvent* E) override {
    if (E->type() == QEvent::KeyPress && Key && E != ViewKey) {
      QPointer<QObject> alive(O);
      bool swallow = false;
      vcl::Guarded([&] { swallow = Key(static_cast<QKeyEvent*>(E)); });
      // The handler may have closed the editor.
      if (swallow || !alive || FEditor.data() != O)
        return true;
      const int k = static_cast<QKeyEvent*>(E)->key();
      // Enter ends the edit at once (Qt would wait for the next turn of its loop).
      if (k == Qt::Key_Return || k == Qt::Key_Enter) {
        EndEdit(true);
        return true;
      }
      if (ViewMove && (k == Qt::Key_Up || k == Qt::Key_Down || k == Qt::Key_PageUp || k == Qt::Key_PageDown)) {
        ViewMove(static_cast<QKeyEvent*>(E));
        return true;
      }
    }
    return QStyledItemDelegate::eventFilter(O, E);
  }

private:
  mutable QPointer<QLineEdit> FEditor;
};

// An item view whose keys reach its control once, also while its in-place
// editor is open. Base is the Qt view class.
template <class Base>
class TItemViewWidget : public TVclWidget<Base> {
public:
  TItemViewWidget(TControl* AControl, QWidget* AParent) : TVclWidget<Base>(AControl, AParent) {
    Delegate = new TInPlaceDelegate(this);
    Delegate->ViewMove = [this](QKeyEvent* e) { Base::keyPressEvent(e); };
    this->setItemDelegate(Delegate);
  }
  TInPlaceDelegate* Delegate;

protected:
  void keyPressEvent(QKeyEvent* e) override {
    Delegate->ViewKey = e;
    TVclWidget<Base>::keyPressEvent(e);
    Delegate->ViewKey = nullptr;
  }
};
