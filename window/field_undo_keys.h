#pragma once
// The undo and redo keys for the project, also while a text field or spin box of the
// editor window has the focus.
//
// A focused QLineEdit or spin box claims Ctrl+Z and the redo keys for its own text, so
// the Edit menu's shortcuts never fire while it has the focus, not even after its value
// has been committed to the project. FieldUndoKeys lets such a field keep the keys only
// while it holds typing that was not committed yet (its text was edited since it last
// finished editing); otherwise the keys go to the window's Undo and Redo actions. It
// watches the application's events, but acts only on fields of its own window (docks
// included, floating or not).

#include <QKeySequence>
#include <QList>
#include <QObject>

class QKeyEvent;
class QLineEdit;
class QMainWindow;

namespace vesk::editor {

// The keys of Edit > Undo: the platform's undo keys.
QList<QKeySequence> undo_keys();
// The keys of Edit > Redo: the platform's redo keys, and Ctrl+Shift+Z everywhere.
QList<QKeySequence> redo_keys();
// True when the key event is one of undo_keys() or redo_keys().
bool is_undo_or_redo_key(const QKeyEvent& event);

class FieldUndoKeys : public QObject
{
public:
    // Installs itself on the application; removed again when the window goes.
    explicit FieldUndoKeys(QMainWindow* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // True when `widget` lies in the window or in one of its dock widgets.
    bool in_window(const QWidget* widget) const;

    QMainWindow* window = nullptr;
};

// The line edit that holds a field's text: the field itself, or a spin box's editor;
// null for any other widget.
QLineEdit* field_text_edit(QWidget* field);

} // namespace vesk::editor
