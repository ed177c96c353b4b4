#pragma once
// The editor's timeline: a ruler of seconds, one row per track with a header column,
// clips as rounded boxes (with the source's waveform inside video clips) and the
// playhead. Clips and tracks are referred to by their index in the project.
//
// The timeline never edits clips itself during a drag: each move step emits
// `clip_moved`, each trim step `clip_trimmed`, and the window answers with its own undo
// commands. The timeline wraps everything one drag causes in one undo macro, so one drag
// is one undo step, and it pushes the "Drop Clip" command of a drop.

#include "model/paths.h"
#include "model/project.h"
#include "widgets/timeline_geometry.h"

#include <QAbstractScrollArea>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace vesk::editor {

class TimelinePainter;

enum class TimelineDragMode : int { none = 0, scrub = 1, move = 2, trim_in = 3, trim_out = 4 };

class TimelineWidget : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit TimelineWidget(QWidget* parent = nullptr);
    ~TimelineWidget() override;

    // Follows the project's `changed` (scroll ranges, repaint, stale selection). A drag
    // still running on the previous project is ended first.
    void set_project(Project* project);
    // Negative and NaN times put the playhead at 0.
    void set_playhead(double t);
    // Pixels per second, limited to 5..200.
    void set_zoom(double px_per_sec);
    void set_clip_peaks(int clip_idx, std::vector<float> peaks);
    void set_time_list(std::vector<double> times);

    double zoom() const { return px_per_sec; }
    double playhead_time() const { return playhead; }
    TimelineDragMode current_drag_mode() const { return drag_mode; }

    // Geometry in viewport pixels at the current zoom and scroll position.
    TimelineView view() const;
    int time_to_x(double t) const;
    double x_to_time(int x) const;
    int track_height(int track) const;
    int track_y(int track) const;
    int track_at_y(int y) const;
    double total_duration() const;
    QRect clip_rect(const ProjectClip& clip) const;
    void update_scroll_ranges();

    // The selected clip indices; the window reads the smallest as the first selected
    // clip. Cleared (with clip_selected(-1)) whenever the number of clips changes, since
    // indices are not renumbered.
    std::set<int> selection;
    // Asked on every move step whether to snap.
    std::function<bool()> snap_enabled = [] { return true; };

Q_SIGNALS:
    void seek_requested(double seconds);
    void clip_selected(int clip_idx);
    void clip_moved(int clip_idx, int new_track, double new_start);
    void clip_trimmed(int clip_idx, double t_in, double t_out);
    void clip_split_at(int clip_idx, double t_relative);
    void clip_context_menu(int clip_idx, QPoint global_pos);
    void track_selected(int track_idx);
    void external_source_dropped(std::filesystem::path source);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    struct GroupStart
    {
        int track = 0;
        double start = 0.0;
    };

    void on_project_changed();
    // The topmost clip whose box contains p (highest index first), or -1.
    int clip_at(QPoint p) const;
    void hover(QPoint p);
    void drag_step(QPoint p, QPoint global);
    void move_step(const ProjectClip& c, QPoint p, QPoint global);
    void trim_step(const ProjectClip& c, QPoint p, QPoint global);
    // Opens the drag's undo macro before its first emission.
    void open_drag_macro(const QString& label);
    // Ends any drag: closes its undo macro, forgets the group, hides the tooltip.
    void end_drag();
    double snap_time(int clip_idx, double t, double playhead) const;

    QPointer<Project> project;
    double playhead = 0.0;
    double px_per_sec = 30.0;
    int header_width = 90;
    int ruler_height = 22;
    TimelineDragMode drag_mode = TimelineDragMode::none;
    int drag_clip = -1;
    double grab_offset = 0.0;
    std::vector<double> time_list;
    std::map<int, GroupStart> group_starts;
    // The undo macro of the running drag is open on the project's stack.
    bool drag_macro_open = false;
    // The pressed clip's in point and the pointer's timeline pixel at the press.
    double press_t_in = 0.0;
    long long press_pixel = 0;
    // Clip count at the last change seen: a different count makes indices stale.
    int known_clip_count = 0;
    QMetaObject::Connection project_connection;
    std::unique_ptr<TimelinePainter> painter_cache;
};

} // namespace vesk::editor
