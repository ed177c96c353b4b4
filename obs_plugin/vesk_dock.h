#pragma once
// The dock OBS shows for the pending clips: the queue file as a strip of thumbnails
// (the newest clips up to the strip's bound, and a tile counting the others), one
// selected clip, and buttons to open it in the editor, skip it, or clear the queue. It learns about new clips only by watching the queue file and by polling it.
// The editor window it opens is its own top-level window; the dock keeps at most one.

#include "sharing/pending_queue.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class QDockWidget;
class QFileSystemWatcher;
class QPushButton;
class QTimer;

namespace vesk::editor {
class ClipEditorWindow;
}

namespace vesk::queue {
class ThumbStrip;
}

namespace vesk::dock {

class VeskDock : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kPollIntervalMs = 2500;

    explicit VeskDock(QWidget* parent = nullptr);
    ~VeskDock() override;

    QString selected_clip() const { return selected; }

    // OBS's exit: the editor window this dock opened closes as its close button would
    // and is deleted at once (its layout and autosave written); a deferred delete might
    // never run, since OBS's event loop ends right after.
    void close_editor_for_exit();

public Q_SLOTS:
    void refresh();
    void on_clip_clicked(QString path);
    void on_open_clicked();
    void on_skip_clicked();
    void on_clear_clicked();

private:
    void build_ui();
    void open_in_editor(const QString& path);
    void update_title(int count);
    void destroy_editor();

    std::unique_ptr<queue::PendingQueue> pending;
    queue::ThumbStrip* strip = nullptr;
    QFileSystemWatcher* watcher = nullptr;
    QTimer* poll = nullptr;
    QString selected;
    QPointer<editor::ClipEditorWindow> editor_window;
    QPushButton* open_button = nullptr;
    QPushButton* skip_button = nullptr;
    QPushButton* clear_button = nullptr;
    QPointer<QDockWidget> dock_widget;

    // What the strip shows now, so an unchanged queue does not rebuild every tile.
    std::vector<queue::QueueItem> shown;
    std::size_t shown_more = 0;
    QString shown_selected;
    bool strip_filled = false;
};

} // namespace vesk::dock
