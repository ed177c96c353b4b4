/*
 * Builds the editor window's menus into the window's own menu bar and keeps each action in a
 * public field for the window to connect. The helpers add and add_toggle create plain and
 * checkable actions. The constructor ends by calling rebuild_recent with no paths, so Open Recent
 * holds only Clear Recent until the window refills it. Each later call clears that submenu and
 * wires its entries to recent_triggered, carrying the entry's path, or to recent_clear_requested.
 */
#include "window/menu_bar.h"

#include "window/field_undo_keys.h"

#include <QAction>
#include <QFileInfo>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace vesk::editor {

namespace {

// The text is read as UTF-8. An empty key sequence, the default, leaves the action without a
// shortcut.
QAction* add(QMenu* menu, const char* text, const QKeySequence& keys = QKeySequence())
{
    QAction* a = menu->addAction(QString::fromUtf8(text));
    if (!keys.isEmpty())
        a->setShortcut(keys);
    return a;
}

// A checkable action in the given starting state, with no shortcut.
QAction* add_toggle(QMenu* menu, const char* text, bool checked)
{
    QAction* a = add(menu, text);
    a->setCheckable(true);
    a->setChecked(checked);
    return a;
}

} // namespace

// Parented to the window, so it lives as long as the window does. The menus themselves belong to
// the window's menu bar.
MenuBar::MenuBar(QMainWindow* window) : QObject(window)
{
    bar = window->menuBar();

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    new_project = add(file, "&New Project", QKeySequence::New);
    open_project = add(file, "&Open Project...", QKeySequence::Open);
    recent_menu = file->addMenu(QStringLiteral("Open &Recent"));
    save_project = add(file, "&Save Project", QKeySequence::Save);
    save_project_as = add(file, "Save Project &As...", QKeySequence::SaveAs);
    file->addSeparator();
    edit_canvas = add(file, "Edit &Canvas...");
    set_output_folder = add(file, "Set Output &Folder...");
    import_clip = add(file, "&Import Clip...");
    add_text_overlay = add(file, "Add &Text Overlay...");
    export_single = add(file, "&Export Single Clip...");
    render_project = add(file, "Render &Project...");
    file->addSeparator();
    exit = add(file, "E&xit", QKeySequence::Quit);

    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    undo = add(edit, "&Undo");
    // Undo and redo each take a list of shortcuts from undo_keys and redo_keys instead of a single
    // sequence.
    undo->setShortcuts(undo_keys());
    redo = add(edit, "&Redo");
    redo->setShortcuts(redo_keys());
    edit->addSeparator();
    delete_selected = add(edit, "&Delete Selected Clip", QKeySequence::Delete);
    edit->addSeparator();
    preferences = add(edit, "&Preferences...");
    // The text "Ctrl+Shift+Comma" is not a key Qt knows; the key code is.
    editor_settings =
        add(edit, "Editor &Settings...", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Comma));

    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    snap_to_keyframes = add_toggle(view, "Snap to keyframes", true);
    view->addSeparator();
    show_inspector = add_toggle(view, "Inspector", true);
    show_project_bin = add_toggle(view, "Project Bin", true);
    show_audio_mixer = add_toggle(view, "Audio Mixer", false);
    view->addSeparator();
    add_track = add(view, "Add &Track...");
    view->addSeparator();
    reset_layout = add(view, "Reset Layout");

    QMenu* account = bar->addMenu(QStringLiteral("&Account"));
    login = add(account, "Login (Discord)");
    logout = add(account, "Logout");
    account->addSeparator();
    // Enabled while the window holds the watch link of its last upload.
    copy_upload_link = add(account, "Copy Upload Link");
    copy_upload_link->setEnabled(false);

    rebuild_recent({});
}

void MenuBar::rebuild_recent(const QStringList& paths)
{
    // Guards against the submenu pointer being null.
    if (!recent_menu)
        return;
    recent_menu->clear();
    for (const QString& path : paths) {
        // The entry shows only the file name. A path with no file name part, such as one ending in
        // a separator, is shown whole.
        QString text = QFileInfo(path).fileName();
        if (text.isEmpty())
            text = path;
        // A file name is shown as it is: "&" is no mnemonic here.
        QAction* a =
            recent_menu->addAction(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")));
        // The full path goes in the data and the tooltip, and the lambda captures it by value. The
        // signal therefore carries the whole path even though the menu text is shortened.
        a->setData(path);
        a->setToolTip(path);
        connect(a, &QAction::triggered, this, [this, path] { Q_EMIT recent_triggered(path); });
    }
    // With no paths the menu holds just Clear Recent, with no separator above it.
    if (!paths.isEmpty())
        recent_menu->addSeparator();
    QAction* clear = recent_menu->addAction(QStringLiteral("Clear Recent"));
    connect(clear, &QAction::triggered, this, &MenuBar::recent_clear_requested);
}

} // namespace vesk::editor
