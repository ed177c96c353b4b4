/*
 * Holds the project's tracks and clips, its canvas, and the helpers that keep track order and clip
 * references consistent. Clips name their track by index, so the *_keeping_clips variants shift
 * those indices while the plain insert and erase leave clips alone. Each mutator that takes an
 * index checks it first and returns without emitting when it is out of range. Changes to the undo
 * stack's index are forwarded as `changed` too.
 */
#include "model/project.h"

#include <algorithm>
#include <limits>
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

// Non-video tracks go at the end; a video track goes right after the last video track, or at 0
// when there is none. Kinds [V, A, V, A] give 3 for video, 4 otherwise.
int new_track_index(const std::vector<Track>& tracks, int kind)
{
    if (kind != TrackKindVideo)
        return static_cast<int>(tracks.size());
    int index = 0;
    for (std::size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i].kind == TrackKindVideo)
            index = static_cast<int>(i) + 1;
    return index;
}

void put_video_tracks_first(std::vector<Track>& tracks, std::vector<ProjectClip>& clips)
{
    // Two passes: video tracks first, then the rest, each group keeping its relative order.
    std::vector<int> order; // new position -> old index
    order.reserve(tracks.size());
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t i = 0; i < tracks.size(); ++i)
            if ((tracks[i].kind == TrackKindVideo) == (pass == 0))
                order.push_back(static_cast<int>(i));
    bool in_order = true;
    for (std::size_t i = 0; i < order.size(); ++i)
        in_order = in_order && order[i] == static_cast<int>(i);
    if (in_order)
        return;

    // Example [A, V, A]: order is [1, 0, 2] and position [1, 0, 2], so a clip on old track 0 moves
    // to 1.
    std::vector<int> position(tracks.size()); // old index -> new position
    std::vector<Track> sorted;
    sorted.reserve(tracks.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        position[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
        sorted.push_back(std::move(tracks[static_cast<std::size_t>(order[i])]));
    }
    tracks = std::move(sorted);
    // A clip whose track_idx is out of range keeps it unchanged.
    for (ProjectClip& c : clips)
        if (c.track_idx >= 0 && static_cast<std::size_t>(c.track_idx) < position.size())
            c.track_idx = position[static_cast<std::size_t>(c.track_idx)];
}

namespace {

// Clamps to [16, max] and rounds an odd side up: 17 gives 18. Both maxima are even, so the result
// never exceeds them.
int even_side(int value, int max)
{
    const int side = std::clamp(value, 16, max);
    return side % 2 ? side + 1 : side;
}

} // namespace

int clamp_canvas_width(int w)
{
    return even_side(w, 7680);
}

int clamp_canvas_height(int h)
{
    return even_side(h, 4320);
}

double clamp_canvas_fps(double fps)
{
    return std::clamp(fps, 1.0, 240.0);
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
    canvas_w = clamp_canvas_width(w);
    canvas_h = clamp_canvas_height(h);
    // A non-positive fps keeps the current rate; width and height are always clamped, and changed
    // is emitted even when nothing moved.
    if (fps > 0)
        canvas_fps = clamp_canvas_fps(fps);
    Q_EMIT changed();
}

void Project::set_canvas_color(std::string colour)
{
    // Normalised before the comparison, so setting "" while the colour is already "black" emits
    // nothing.
    if (colour.empty())
        colour = "black";
    if (colour == canvas_color)
        return;
    canvas_color = std::move(colour);
    Q_EMIT changed();
}

const Track* Project::track_at(int index) const
{
    // nullptr for an index out of range.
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
    // Erasing first and then inserting at `to` in the shortened vector leaves the clip at index
    // `to`: moving 0 to 2 in [a, b, c] gives [b, c, a].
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

void Project::insert_track_keeping_clips(int index, Track track)
{
    if (index < 0 || index > track_count())
        return;
    tracks.insert(tracks.begin() + index, std::move(track));
    for (ProjectClip& c : clips)
        if (c.track_idx >= index && c.track_idx < std::numeric_limits<int>::max())
            ++c.track_idx;
    Q_EMIT changed();
}

void Project::erase_track_keeping_clips(int index)
{
    if (!valid_track(index))
        return;
    tracks.erase(tracks.begin() + index);
    // Only clips above the erased index move down; erasing track 1 of three turns clips on 2 into
    // 1, while clips on 1 keep 1 and now name the track that followed.
    for (ProjectClip& c : clips)
        if (c.track_idx > index && c.track_idx < std::numeric_limits<int>::max())
            --c.track_idx;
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
