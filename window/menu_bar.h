#pragma once
// The editor window's menus. MenuBar fills the window's own QMenuBar and keeps a pointer
// to every action; the window connects them (ClipEditorWindow::build_actions).

#include <QObject>
#include <QStringList>

class QAction;
class QMainWindow;
class QMenu;
class QMenuBar;

namespace vesk::editor {

class MenuBar : public QObject
{
    Q_OBJECT
public:
    explicit MenuBar(QMainWindow* window);

    // Refills File > Open Recent: one entry per path, a separator when there was any,
    // and "Clear Recent".
    void rebuild_recent(const QStringList& paths);

    QAction* new_project = nullptr;
    QAction* open_project = nullptr;
    QAction* save_project = nullptr;
    QAction* save_project_as = nullptr;
    QAction* set_output_folder = nullptr;
    QAction* edit_canvas = nullptr;
    QAction* import_clip = nullptr;
    QAction* add_text_overlay = nullptr;
    QAction* export_single = nullptr;
    QAction* render_project = nullptr;
    QAction* exit = nullptr;
    QAction* undo = nullptr;
    QAction* redo = nullptr;
    QAction* delete_selected = nullptr;
    QAction* preferences = nullptr;
    QAction* editor_settings = nullptr;
    QAction* snap_to_keyframes = nullptr;
    QAction* add_track = nullptr;
    QAction* show_inspector = nullptr;
    QAction* show_project_bin = nullptr;
    QAction* show_audio_mixer = nullptr;
    QAction* reset_layout = nullptr;
    QAction* login = nullptr;
    QAction* logout = nullptr;
    QAction* copy_upload_link = nullptr;
    QMenu* recent_menu = nullptr;
    QMenuBar* bar = nullptr;

Q_SIGNALS:
    void recent_triggered(QString path);
    void recent_clear_requested();
};

} // namespace vesk::editor
