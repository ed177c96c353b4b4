#pragma once
// The editor's one document: canvas, tracks and clips, with an undo stack for user
// edits. `changed` is the one notification of every model change.

#include "model/project_clip.h"

#include <QObject>
#include <QUndoStack>

#include <string>
#include <vector>

namespace vesk::editor {

class Project : public QObject
{
    Q_OBJECT
public:
    explicit Project(QObject* parent = nullptr);
    ~Project() override;

    std::vector<ProjectClip> clips;
    std::vector<Track> tracks;
    QUndoStack undo_stack;
    int canvas_w = 1920;
    int canvas_h = 1080;
    double canvas_fps = 30.0;
    std::string canvas_color = "black";
    int last_link_group = 0;

    int canvas_width() const { return canvas_w; }
    int canvas_height() const { return canvas_h; }
    // Width 16..7680 and height 16..4320, both made even; the rate changes only when
    // fps > 0 and is clamped to 1..240. Always emits `changed`.
    void set_canvas(int w, int h, double fps);
    // Empty means "black". Emits `changed` only when the colour differs.
    void set_canvas_color(std::string colour);

    // The one checked way from a clip to its track: a clip's track_idx may name a
    // track that does not exist (older files, removed tracks). Null when it does not.
    const Track* track_at(int index) const;
    const Track* track_of(const ProjectClip& clip) const { return track_at(clip.track_idx); }

    // Direct mutators used by the undo commands. An index out of range changes
    // nothing and emits nothing; otherwise each emits `changed` once.
    void insert_clip(int index, ProjectClip clip);
    void erase_clip(int index);
    void set_clip(int index, ProjectClip clip);
    void move_clip_index(int from, int to);
    void insert_track(int index, Track track);
    void erase_track(int index);
    void set_track(int index, Track track);
    void append_clip(ProjectClip clip);
    void append_track(Track track);
    void clear_clips();

    bool valid_clip(int index) const { return index >= 0 && index < clip_count(); }
    bool valid_track(int index) const { return index >= 0 && index < track_count(); }
    int clip_count() const { return static_cast<int>(clips.size()); }
    int track_count() const { return static_cast<int>(tracks.size()); }

Q_SIGNALS:
    void changed();
};

} // namespace vesk::editor
