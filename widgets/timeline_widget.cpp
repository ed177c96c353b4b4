// The timeline's state, the operations the window calls, geometry, scrolling, zoom and
// painting. Mouse editing and drops are in timeline_editing.cpp.

#include "widgets/timeline_widget.h"

#include "widgets/timeline_painter.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>
#include <utility>

namespace vesk::editor {

// The painter is created here and owns the clip-box cache for the widget's whole life; paintEvent
// always passes through it.
TimelineWidget::TimelineWidget(QWidget* parent)
    : QAbstractScrollArea(parent), painter_cache(std::make_unique<TimelinePainter>())
{
    // Registering the path type lets it travel in queued signal connections and QVariants, such as
    // the path carried by external_source_dropped.
    qRegisterMetaType<std::filesystem::path>();
    // Tracking is set on the widget and on its viewport, which receives the mouse events, so move
    // events arrive with no button pressed and hover can follow the pointer.
    setAttribute(Qt::WA_MouseTracking);
    viewport()->setMouseTracking(true);
    setMinimumHeight(120);
    // Same colour as the painter's background fill, so the viewport shows no other colour before
    // the first paint.
    viewport()->setStyleSheet(QStringLiteral("background:#1e1e1e;"));
    setAcceptDrops(true);
}

TimelineWidget::~TimelineWidget()
{
    // A drag still running at destruction would leave its undo macro open on the project's stack;
    // end_drag closes it.
    end_drag();
}

void TimelineWidget::set_project(Project* p)
{
    // The drag ends before the project pointer changes, so its macro is closed on the stack of the
    // project it was opened on.
    end_drag();
    if (project_connection)
        disconnect(project_connection);
    project = p;
    // Resetting the count here keeps the first changed signal of the new project from clearing the
    // selection for nothing.
    known_clip_count = p ? p->clip_count() : 0;
    // Cached boxes are indexed by clip position, so boxes drawn for the old project's clips must
    // not be reused.
    painter_cache->clear();
    if (p)
        project_connection =
            connect(p, &Project::changed, this, &TimelineWidget::on_project_changed);
    update_scroll_ranges();
    viewport()->update();
}

void TimelineWidget::on_project_changed()
{
    // Only a change in count is noticed: for example 3 clips becoming 2 after a removal clears the
    // selection and ends the drag, while a move leaves them as they are.
    if (project && project->clip_count() != known_clip_count) {
        // Indices are not renumbered: after a removal, a split or an undone add the
        // selection and a running drag would name other clips.
        known_clip_count = project->clip_count();
        end_drag();
        if (!selection.empty()) {
            selection.clear();
            Q_EMIT clip_selected(-1);
        }
    }
    update_scroll_ranges();
    viewport()->update();
}

void TimelineWidget::set_playhead(double t)
{
    // NaN fails the comparison as well, so it also yields 0.
    const double next = t > 0.0 ? t : 0.0;
    if (next == playhead)
        return;
    // Called on every poll while playing: only the strips under the old and the new
    // line change (the line is 2 px wide).
    const int before = time_to_x(playhead);
    playhead = next;
    const int after = time_to_x(playhead);
    const int height = viewport()->height();
    // The strip runs from x - 2 to x + 2: a line at x = 100 repaints columns 98 to 102, covering
    // the 2 px pen on either side.
    viewport()->update(QRect(before - 2, 0, 5, height));
    viewport()->update(QRect(after - 2, 0, 5, height));
}

void TimelineWidget::set_zoom(double pps)
{
    px_per_sec = clamp_zoom(pps, px_per_sec);
    // The scrollable width depends on pixels per second, so the ranges are recomputed before the
    // repaint.
    update_scroll_ranges();
    viewport()->update();
}

void TimelineWidget::set_clip_peaks(int clip_idx, std::vector<float> peaks)
{
    if (!project || !project->valid_clip(clip_idx))
        return;
    // The peaks are written straight into the clip; the painter's cache compares peaks, so the box
    // is redrawn on this update.
    project->clips[static_cast<std::size_t>(clip_idx)].waveform_peaks = std::move(peaks);
    viewport()->update();
}

void TimelineWidget::set_time_list(std::vector<double> times)
{
    time_list = std::move(times);
    viewport()->update();
}

TimelineView TimelineWidget::view() const
{
    // Built anew on each call from the current scroll bar values, so every geometry helper below
    // sees the live scroll position.
    TimelineView v;
    v.px_per_sec = px_per_sec;
    v.header_width = header_width;
    v.ruler_height = ruler_height;
    v.hscroll = horizontalScrollBar()->value();
    v.vscroll = verticalScrollBar()->value();
    return v;
}

namespace {
// Empty vectors let the geometry helpers run unchanged while no project is set.
const std::vector<Track> kNoTracks;
const std::vector<ProjectClip> kNoClips;
} // namespace

int TimelineWidget::time_to_x(double t) const
{
    return vesk::editor::time_to_x(view(), t);
}

double TimelineWidget::x_to_time(int x) const
{
    return vesk::editor::x_to_time(view(), x);
}

int TimelineWidget::track_height(int track) const
{
    return vesk::editor::track_height(project ? project->tracks : kNoTracks, track);
}

int TimelineWidget::track_y(int track) const
{
    return vesk::editor::track_y(view(), project ? project->tracks : kNoTracks, track);
}

int TimelineWidget::track_at_y(int y) const
{
    if (!project)
        return -1;
    return vesk::editor::track_at_y(view(), project->tracks, y);
}

double TimelineWidget::total_duration() const
{
    return vesk::editor::total_duration(project ? project->clips : kNoClips);
}

QRect TimelineWidget::clip_rect(const ProjectClip& clip) const
{
    return vesk::editor::clip_rect(view(), project ? project->tracks : kNoTracks, clip);
}

void TimelineWidget::update_scroll_ranges()
{
    // Called after a resize, a zoom and each project change, since the ranges depend on the
    // viewport size, the zoom, the tracks and the total duration.
    const ScrollRanges r = scroll_ranges(view(), project ? project->tracks : kNoTracks,
                                         total_duration(), viewport()->size());
    horizontalScrollBar()->setRange(0, r.h_max);
    horizontalScrollBar()->setPageStep(r.h_page);
    verticalScrollBar()->setRange(0, r.v_max);
    verticalScrollBar()->setPageStep(r.v_page);
}

void TimelineWidget::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    update_scroll_ranges();
}

void TimelineWidget::scrollContentsBy(int, int)
{
    // The offsets are not used: every position is computed from the scroll bar values through
    // view(), so the whole viewport is repainted.
    viewport()->update();
}

void TimelineWidget::wheelEvent(QWheelEvent* event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    // The scroll position stays: the zoom is not centred on the pointer.
    const int dy = event->angleDelta().y();
    // A purely horizontal wheel step has dy == 0 and leaves the zoom alone.
    if (dy != 0)
        set_zoom(px_per_sec * zoom_factor(dy));
    event->accept();
}

void TimelineWidget::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    // The scene points into the project's vectors and is read only during this paint; with no
    // project, clips stays null and the painter draws the background only.
    TimelineScene scene;
    if (project) {
        scene.clips = &project->clips;
        scene.tracks = &project->tracks;
    }
    scene.selection = &selection;
    scene.view = view();
    scene.viewport = viewport()->size();
    scene.playhead = playhead;
    // A change in the highlight colour makes the painter drop every cached box, since selected
    // outlines use it.
    scene.highlight = palette().color(QPalette::Highlight);
    scene.font = font();
    painter_cache->paint(p, scene);
}

} // namespace vesk::editor
