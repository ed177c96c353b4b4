#include "obs_plugin/vesk_dock.h"

#include "model/paths.h"
#include "obs_plugin/first_showing.h"
#include "sharing/strip_view.h"
#include "sharing/thumb_strip.h"
#include "window/clip_editor_window.h"

#include <QDockWidget>
#include <QFileSystemWatcher>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <system_error>

namespace fs = std::filesystem;

namespace vesk::dock {

namespace {

bool exists_quietly(const fs::path& p)
{
    std::error_code ec;
    return fs::exists(p, ec) && !ec;
}

bool same_items(const std::vector<queue::QueueItem>& a, const std::vector<queue::QueueItem>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].path != b[i].path || a[i].thumb != b[i].thumb)
            return false;
    return true;
}

} // namespace

VeskDock::VeskDock(QWidget* parent)
    : QWidget(parent), pending(std::make_unique<queue::PendingQueue>())
{
    setObjectName(QStringLiteral("veskDock"));
    build_ui();

    const fs::path file = queue::queue_file_path();
    watcher = new QFileSystemWatcher(this);
    watcher->addPath(editor::to_qstring(file.parent_path()));
    if (exists_quietly(file))
        watcher->addPath(editor::to_qstring(file));
    connect(watcher, &QFileSystemWatcher::directoryChanged, this, &VeskDock::refresh);
    connect(watcher, &QFileSystemWatcher::fileChanged, this, &VeskDock::refresh);

    poll = new QTimer(this);
    poll->setInterval(kPollIntervalMs);
    connect(poll, &QTimer::timeout, this, &VeskDock::refresh);
    poll->start();

    QTimer::singleShot(0, this, &VeskDock::refresh);
}

VeskDock::~VeskDock()
{
    // The window is parentless and would outlive the dock, and with it the module.
    destroy_editor();
}

void VeskDock::build_ui()
{
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(4, 4, 4, 4);
    v->setSpacing(4);

    auto* buttons = new QWidget;
    buttons->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* h = new QHBoxLayout(buttons);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    open_button = new QPushButton(QStringLiteral("Open Trimmer"));
    open_button->setEnabled(false);
    skip_button = new QPushButton(QStringLiteral("Skip"));
    skip_button->setEnabled(false);
    clear_button = new QPushButton(QStringLiteral("Clear All"));
    h->addWidget(open_button, 1);
    h->addWidget(skip_button);
    h->addWidget(clear_button);
    connect(open_button, &QPushButton::clicked, this, &VeskDock::on_open_clicked);
    connect(skip_button, &QPushButton::clicked, this, &VeskDock::on_skip_clicked);
    connect(clear_button, &QPushButton::clicked, this, &VeskDock::on_clear_clicked);
    v->addWidget(buttons, 0, Qt::AlignTop);

    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("QFrame { color: rgba(255,255,255,0.10); }"));
    v->addWidget(line);

    strip = new queue::ThumbStrip;
    strip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    v->addWidget(strip, 1);
    connect(strip, &queue::ThumbStrip::clipClicked, this, &VeskDock::on_clip_clicked);
}

void VeskDock::refresh()
{
    const fs::path file = queue::queue_file_path();
    const QString file_text = editor::to_qstring(file);
    if (exists_quietly(file) && !watcher->files().contains(file_text))
        watcher->addPath(file_text); // a replaced file drops out of the watch

    // The strip shows the newest clips up to its bound; everything below works on
    // those alone, however long the queue is.
    queue::StripView view = queue::strip_view(pending->list());
    update_title(static_cast<int>(view.total));

    if (!selected.isEmpty()) {
        bool listed = false;
        for (const queue::QueueItem& item : view.shown)
            listed |= editor::to_qstring(item.path) == selected;
        if (!listed)
            selected.clear();
    }
    if (selected.isEmpty() && !view.shown.empty())
        selected = editor::to_qstring(view.shown.front().path); // the oldest clip shown

    // The poll runs every few seconds on OBS's UI thread: touch the strip only when the
    // clips shown, their count or the selection changed.
    if (!strip_filled || selected != shown_selected || view.more != shown_more ||
        !same_items(view.shown, shown)) {
        strip->set_selected(editor::to_path(selected));
        strip->set_clips(view.shown, view.more);
        shown = std::move(view.shown);
        shown_more = view.more;
        shown_selected = selected;
        strip_filled = true;
    }
    open_button->setEnabled(!selected.isEmpty());
    skip_button->setEnabled(!selected.isEmpty());
}

void VeskDock::update_title(int count)
{
    if (!dock_widget) {
        for (QWidget* p = parentWidget(); p; p = p->parentWidget()) {
            if (auto* d = qobject_cast<QDockWidget*>(p)) {
                dock_widget = d;
                break;
            }
        }
    }
    const QString title = QStringLiteral("Vesk-Works - Pending Clips: %1").arg(count);
    if (dock_widget)
        dock_widget->setWindowTitle(title);
    setWindowTitle(title);
}

void VeskDock::on_clip_clicked(QString path)
{
    selected = path;
    refresh();
}

void VeskDock::on_open_clicked()
{
    if (selected.isEmpty())
        return;
    std::error_code ec;
    const fs::file_status st = fs::status(editor::to_path(selected), ec);
    if (!ec && fs::exists(st)) {
        open_in_editor(selected);
        return;
    }
    pending->remove(editor::to_path(selected));
    refresh();
}

void VeskDock::on_skip_clicked()
{
    if (selected.isEmpty())
        return;
    pending->remove(editor::to_path(selected));
    selected.clear();
    refresh();
}

void VeskDock::on_clear_clicked()
{
    pending->clear();
    selected.clear();
    refresh();
}

void VeskDock::open_in_editor(const QString& path)
{
    const fs::path clip = editor::to_path(path);
    if (editor_window) {
        editor_window->open_clip(clip);
        editor_window->raise();
        editor_window->activateWindow();
        return;
    }
    // OBS draws with its own OpenGL context on this thread, making it current and
    // releasing it around every use; an OpenGL widget here would leave Qt's context
    // current between OBS's draws (its calls then fail and its exit can crash). The
    // preview draws in software instead.
    editor::PlayerOutputs preview;
    preview.software_video = true;
    auto* window = new editor::ClipEditorWindow(clip, nullptr, preview);
    editor_window = window;
    window->setAttribute(Qt::WA_DeleteOnClose);
    // A clip saved from the editor may have changed the queue's files.
    connect(window, &editor::ClipEditorWindow::clip_saved, this, &VeskDock::refresh);
    window->show();
    obs_bridge::watch_first_showing(window);
}

void VeskDock::close_editor_for_exit()
{
    if (!editor_window)
        return;
    editor_window->setAttribute(Qt::WA_DeleteOnClose, false);
    editor_window->close();
    destroy_editor();
}

void VeskDock::destroy_editor()
{
    if (!editor_window)
        return;
    delete editor_window.data(); // its destructor keeps the layout and the autosave
}

} // namespace vesk::dock
