#include "window/field_undo_keys.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QDockWidget>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>

namespace vesk::editor {

namespace {

// Set on a field once its end of editing is watched.
constexpr const char* kWatched = "veskUndoKeysWatched";

const QKeySequence kCtrlShiftZ(Qt::CTRL | Qt::SHIFT | Qt::Key_Z);

// From now on the field's text counts as committed: only typing after this point is its
// own to undo. The line edit's modified state compares its undo position with this one,
// so undoing its own typing back to here also ends the claim.
void watch_commits(QWidget* field, QLineEdit* edit)
{
    if (field->property(kWatched).toBool())
        return;
    field->setProperty(kWatched, true);
    const auto committed = [edit] { edit->setModified(false); };
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(field))
        QObject::connect(spin, &QAbstractSpinBox::editingFinished, edit, committed);
    else
        QObject::connect(edit, &QLineEdit::editingFinished, edit, committed);
}

} // namespace

QList<QKeySequence> undo_keys()
{
    return QKeySequence::keyBindings(QKeySequence::Undo);
}

QList<QKeySequence> redo_keys()
{
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Redo);
    if (!keys.contains(kCtrlShiftZ))
        keys.append(kCtrlShiftZ);
    return keys;
}

bool is_undo_or_redo_key(const QKeyEvent& event)
{
    if (event.matches(QKeySequence::Undo) || event.matches(QKeySequence::Redo))
        return true;
    const Qt::KeyboardModifiers mods = event.modifiers() & ~Qt::KeypadModifier;
    return event.key() == Qt::Key_Z && mods == (Qt::ControlModifier | Qt::ShiftModifier);
}

QLineEdit* field_text_edit(QWidget* field)
{
    if (auto* edit = qobject_cast<QLineEdit*>(field))
        return edit;
    if (qobject_cast<QAbstractSpinBox*>(field))
        return field->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
    return nullptr;
}

FieldUndoKeys::FieldUndoKeys(QMainWindow* window) : QObject(window), window(window)
{
    qApp->installEventFilter(this);
}

bool FieldUndoKeys::in_window(const QWidget* widget) const
{
    const QWidget* top = widget->window();
    if (top == window)
        return true;
    // A floating dock is a window of its own, parented to the main window.
    return qobject_cast<const QDockWidget*>(top) && top->parentWidget() == window;
}

bool FieldUndoKeys::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::FocusIn && type != QEvent::ShortcutOverride)
        return false;
    auto* field = qobject_cast<QWidget*>(watched);
    QLineEdit* edit = field ? field_text_edit(field) : nullptr;
    if (!edit || !in_window(field))
        return false;
    if (type == QEvent::FocusIn) {
        watch_commits(field, edit);
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    if (!is_undo_or_redo_key(*key) || edit->isModified() || edit->isReadOnly())
        return false;
    // Not claimed by the field: the key goes on to the window's shortcuts.
    key->ignore();
    return true;
}

} // namespace vesk::editor
