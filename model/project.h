#pragma once
// The editor's one document: canvas, tracks and clips, with an undo stack for user
// edits. `changed` is the one notification of every model change.

#include "model/project_clip.h"

#include <QObject>
#include <QString>
#include <QUndoStack>

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::editor {

struct ProjectContent;

// The tracks of a new project and of a file that stores none: "V1" (video) and "A1"
// (audio), both with the track defaults.
std::vector<Track> default_tracks();

// The canvas limits, applied by Project::set_canvas and by the file reader: width
// 16..7680 and height 16..4320, each raised to an even number; frame rate 1..240.
int clamp_canvas_width(int w);
int clamp_canvas_height(int h);
double clamp_canvas_fps(double fps);

// Where Project::add_track puts a track of `kind`: after the last video track for a
// video track (0 when there is none), at the end for an audio track.
int new_track_index(const std::vector<Track>& tracks, int kind);

// Puts the video tracks before the audio tracks, each kind keeping its own order, and
// renumbers the clips' track indices to match. A clip whose track does not exist keeps
// its index. Layering and sound stay as they were: video tracks are drawn in their own
// order and audio tracks act on the mix in theirs.
void put_video_tracks_first(std::vector<Track>& tracks, std::vector<ProjectClip>& clips);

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
    // The same, keeping every clip on the track it was on: inserting moves the clips
    // at `index` or later one track on, erasing moves the clips after `index` one track
    // back. Clips whose track does not exist move with the others, so they name no
    // track afterwards either. Each emits `changed` once, after both.
    void insert_track_keeping_clips(int index, Track track);
    void erase_track_keeping_clips(int index);
    void set_track(int index, Track track);
    void append_clip(ProjectClip clip);
    void append_track(Track track);
    void clear_clips();

    // Push operations: each pushes one undoable command onto undo_stack, whose redo
    // runs at once. When a precondition fails nothing is pushed and nothing emitted.
    // Indices are positions at the time of the call; every later undo and redo acts
    // on whatever is then at that position and does nothing when it is out of range.
    void add_clip(ProjectClip clip, QString text);
    // The index must be valid.
    void remove_clip(int index, QString text);
    // The index must be valid.
    void replace_clip(int index, ProjectClip clip, QString text);
    // Cuts a video clip `offset` seconds after its start into halves " (A)" and
    // " (B)" (text "Split Clip"). The cut must lie more than 0.05 s inside both ends.
    // Returns index + 1 when the clip was split, else -1; the step is pushed either way.
    int split_clip(int index, double offset);
    // Consecutive moves of the same clip merge into one undo step.
    void move_clip(int index, int track, double start, QString text);
    // Both indices valid and different.
    void reorder_clip(int from, int to, QString text);
    // Both indices valid (they may be equal); each redo gives them a fresh link group.
    void relink_clips(int a, int b, QString text);
    // Ends the clip's link group membership.
    void detach_audio(int index, QString text);
    // A video track goes after the last video track (video tracks stay together above
    // the audio tracks, and the new one is the top layer), an audio track at the end;
    // clips keep their tracks (see insert_track_keeping_clips).
    void add_track(int kind, QString name, QString text);
    // The track is removed; clips keep their track_idx.
    void remove_track(int index, QString text);
    void replace_track(int index, Track track, QString text);

    // Writes the project as a version 2 project file, whole and atomically. False
    // when the file could not be written; an existing file is then left as it was.
    bool save(const std::filesystem::path& file, QString* error = nullptr) const;
    // Replaces canvas, tracks, clips and last_link_group with the file's content and
    // clears the undo stack. False, with a reason in *error when given, for a file
    // that cannot be read, is too large or holds no JSON object, or lists more clips
    // or tracks than can be held; the project is then unchanged.
    bool load(const std::filesystem::path& file, QString* error = nullptr);

    // A copy of what the project's file holds (see project_json.h): canvas, tracks,
    // clips and last_link_group, without the clips' waveform peaks and keyframe times.
    // Cheap beside writing it, so a copy can be written on another thread.
    ProjectContent content() const;
    // Replaces canvas, tracks, clips and last_link_group with `content` and clears the
    // undo stack, as a successful load does; emits `changed`.
    void replace_content(ProjectContent content);

    bool valid_clip(int index) const { return index >= 0 && index < clip_count(); }
    bool valid_track(int index) const { return index >= 0 && index < track_count(); }
    int clip_count() const { return static_cast<int>(clips.size()); }
    int track_count() const { return static_cast<int>(tracks.size()); }

Q_SIGNALS:
    void changed();
};

} // namespace vesk::editor
