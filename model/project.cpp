#include "model/project.h"

#include <algorithm>
#include <utility>

namespace vesk::editor {

std::vector<Track> default_tracks()
{
    Track video;
    video.kind = TrackKindVideo;
    video.name = "V1";
    Track audio;
    audio.kind = TrackKindAudio;
    audio.name = "A1";
    return {video, audio};
}

Project::Project(QObject* parent) : QObject(parent), tracks(default_tracks()), undo_stack(this)
{
    connect(&undo_stack, &QUndoStack::indexChanged, this, [this] { Q_EMIT changed(); });
}

Project::~Project()
{
    // The undo stack dies after this body and clears itself, emitting indexChanged:
    // nobody may hear `changed` from a half-destroyed project.
    undo_stack.disconnect(this);
}

void Project::set_canvas(int w, int h, double fps)
{
    canvas_w = std::clamp(w, 16, 7680);
    if (canvas_w % 2)
        ++canvas_w;
    canvas_h = std::clamp(h, 16, 4320);
    if (canvas_h % 2)
        ++canvas_h;
    if (fps > 0)
        canvas_fps = std::clamp(fps, 1.0, 240.0);
    Q_EMIT changed();
}

void Project::set_canvas_color(std::string colour)
{
    if (colour.empty())
        colour = "black";
    if (colour == canvas_color)
        return;
    canvas_color = std::move(colour);
    Q_EMIT changed();
}

const Track* Project::track_at(int index) const
{
    return valid_track(index) ? &tracks[static_cast<size_t>(index)] : nullptr;
}

void Project::insert_clip(int index, ProjectClip clip)
{
    if (index < 0 || index > clip_count())
        return;
    clips.insert(clips.begin() + index, std::move(clip));
    Q_EMIT changed();
}

void Project::erase_clip(int index)
{
    if (!valid_clip(index))
        return;
    clips.erase(clips.begin() + index);
    Q_EMIT changed();
}

void Project::set_clip(int index, ProjectClip clip)
{
    if (!valid_clip(index))
        return;
    clips[static_cast<size_t>(index)] = std::move(clip);
    Q_EMIT changed();
}

void Project::move_clip_index(int from, int to)
{
    if (!valid_clip(from) || !valid_clip(to) || from == to)
        return;
    ProjectClip moved = std::move(clips[static_cast<size_t>(from)]);
    clips.erase(clips.begin() + from);
    clips.insert(clips.begin() + to, std::move(moved));
    Q_EMIT changed();
}

void Project::insert_track(int index, Track track)
{
    if (index < 0 || index > track_count())
        return;
    tracks.insert(tracks.begin() + index, std::move(track));
    Q_EMIT changed();
}

void Project::erase_track(int index)
{
    if (!valid_track(index))
        return;
    tracks.erase(tracks.begin() + index);
    Q_EMIT changed();
}

void Project::set_track(int index, Track track)
{
    if (!valid_track(index))
        return;
    tracks[static_cast<size_t>(index)] = std::move(track);
    Q_EMIT changed();
}

void Project::append_clip(ProjectClip clip)
{
    clips.push_back(std::move(clip));
    Q_EMIT changed();
}

void Project::append_track(Track track)
{
    tracks.push_back(std::move(track));
    Q_EMIT changed();
}

void Project::clear_clips()
{
    clips.clear();
    Q_EMIT changed();
}

} // namespace vesk::editor
