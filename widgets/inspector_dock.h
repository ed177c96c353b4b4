#pragma once
// The inspector: one editable panel at a time (video clip, text clip, track) or a
// placeholder. Every committed edit is one undo command pushed through the project.

#include "model/project_clip.h"

#include <QDockWidget>
#include <QString>

#include <filesystem>
#include <functional>

class QVBoxLayout;
class QBoxLayout;

namespace vesk::editor {

class Project;

class InspectorDock : public QDockWidget
{
    Q_OBJECT
public:
    explicit InspectorDock(QWidget* parent = nullptr);
    ~InspectorDock() override;

    // Stores the project. The panel follows the selection slots; a change of the
    // project only drops a panel whose element is gone (see check_panel_target).
    void set_project(Project* project);

    // The playback position in seconds (-1 when there is none); keys new keyframes.
    std::function<double()> time_provider;

    // The clip or track whose panel is shown, -1 for none.
    int shown_clip() const { return clip_idx; }
    int shown_track() const { return track_idx; }

    // Seconds from the clip's timeline start to the playhead, for new keyframes.
    double local_time(const ProjectClip& clip) const;

    // One numeric row: caption, slider and spin box sharing min..max and value, and a
    // "K" button when on_keyframe is set. on_commit gets the value on a slider release
    // or when the spin box finishes editing. Building calls no callback.
    static QWidget* add_slider_row(QWidget* parent, const QString& caption, int min, int max,
                                   int value, std::function<void(int)> on_change,
                                   std::function<void(int)> on_commit,
                                   std::function<void(int)> on_keyframe);

public Q_SLOTS:
    void on_clip_selected(int index);
    void on_track_selected(int index);

private:
    void clear_panel(QBoxLayout* box);
    void show_placeholder();
    void rebuild_for_video(int index);
    void rebuild_for_text(int index);
    void rebuild_for_track(int index);

    // Starts a panel for a clip or track: clears the layout and remembers what the
    // panel was built for. False without a project.
    bool begin_clip_panel(int index);
    bool begin_track_panel(int index);
    // Drops the panel when its clip or track is no longer the element it was built
    // for: another clip or track count, or a clip of another kind or source.
    void check_panel_target();

    // True while the panel built with `serial` is the one shown.
    bool panel_live(int serial) const { return serial == panel_serial; }
    // The clip the live panel `serial` edits, or null.
    const ProjectClip* panel_clip(int serial, int index) const;
    const Track* panel_track(int serial, int index) const;

    void apply_clip_edit(int index, const std::function<void(ProjectClip&)>& mutate,
                         const QString& label);
    void apply_track_edit(int index, const std::function<void(Track&)>& mutate,
                          const QString& label);

    Project* project = nullptr;
    int clip_idx = -1;
    int track_idx = -1;
    QWidget* container = nullptr;
    QVBoxLayout* layout = nullptr;

    int panel_serial = 0;
    int built_clip_count = -1;
    int built_track_count = -1;
    int built_kind = 0;
    std::filesystem::path built_source;
};

} // namespace vesk::editor
