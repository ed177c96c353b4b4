#pragma once
// The inspector: one editable panel at a time (video clip, text clip, track) or a
// placeholder. Every committed edit is one undo command pushed through the project.

#include "model/project_clip.h"

#include <QDockWidget>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QVBoxLayout;
class QBoxLayout;
class QLineEdit;

namespace vesk::editor {

class Project;

class InspectorDock : public QDockWidget
{
    Q_OBJECT
public:
    explicit InspectorDock(QWidget* parent = nullptr);
    ~InspectorDock() override;

    // Stores the project. The panel follows the selection slots; a change of the
    // project drops a panel whose element is gone (see check_panel_target) and puts the
    // model's values into the shown one (see follow_project).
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

    // Shows `value` in a row made by add_slider_row, without calling its callbacks,
    // unless the user is editing the row: its handle is held, or it shows a value the
    // user set that was not committed yet. True when the row shows `value` now.
    static bool show_row_value(QWidget* row, int value);

public Q_SLOTS:
    void on_clip_selected(int index);
    void on_track_selected(int index);

private:
    void clear_panel(QBoxLayout* box);
    // The width the widest of the three panels asks for.
    int widest_panel_width();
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
    // After a change of the project, every control of the shown panel takes its
    // element's current value; nothing is pushed and no control is rebuilt.
    void follow_project();
    // Registers how a control of the panel being built takes its model value.
    void follow(std::function<void()> update);
    void follow_row(QWidget* row, std::function<std::optional<int>()> model_value);
    void follow_text(QLineEdit* edit, std::function<std::optional<QString>()> model_text);
    // Marks the text a line edit commits as the one it shows for the model.
    static void commit_text(QLineEdit* edit);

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
    std::vector<std::function<void()>> followers;
    int built_clip_count = -1;
    int built_track_count = -1;
    int built_kind = 0;
    std::filesystem::path built_source;
};

} // namespace vesk::editor
