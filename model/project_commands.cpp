// The undoable commands behind Project's push operations. Each command addresses
// clips and tracks by the index they had when it was pushed and re-reads the lists on
// every undo and redo, because the clips can be replaced outside the stack (New
// Project, opening a clip). A step whose index is out of range does nothing, and an
// undo only reverts what the last redo actually did (and the other way round), so a
// step that was skipped never writes a stale copy over clips it did not touch.

#include "model/project.h"

#include <QUndoCommand>

#include <iterator>
#include <limits>
#include <utility>

namespace vesk::editor {

namespace {

// Keyframe times count from the start of the clip's own chain, so the second half of a
// split needs them counted from the cut: the value in effect at the cut becomes a key
// at 0 and later keys move back by the offset. Values hold until the next key, so the
// half plays exactly what the unsplit clip played from the cut on.
KeyframeMap keys_after_cut(const KeyframeMap& keys, double offset)
{
    KeyframeMap shifted;
    auto later = keys.upper_bound(offset);
    if (later != keys.begin())
        shifted[0.0] = std::prev(later)->second;
    for (; later != keys.end(); ++later)
        shifted[later->first - offset] = later->second;
    return shifted;
}

void shift_keyframes(ProjectClip& clip, double offset)
{
    ClipEffects& e = clip.effects;
    ClipTransform& t = clip.transform;
    for (KeyframeMap* keys :
         {&e.opacity_keyframes,    &e.brightness_keyframes,  &e.contrast_keyframes,
          &e.saturation_keyframes, &e.gamma_r_keyframes,     &e.gamma_g_keyframes,
          &e.gamma_b_keyframes,    &e.lift_r_keyframes,      &e.lift_g_keyframes,
          &e.lift_b_keyframes,     &e.gain_r_keyframes,      &e.gain_g_keyframes,
          &e.gain_b_keyframes,     &e.temperature_keyframes, &e.tint_keyframes,
          &t.pos_x_keyframes,      &t.pos_y_keyframes,       &t.scale_x_keyframes,
          &t.scale_y_keyframes,    &t.rotation_keyframes})
        *keys = keys_after_cut(*keys, offset);
}

// Writes a copy of the clip back with its new link group, so the change goes through
// set_clip and emits `changed` once.
void set_link_group(Project& project, int index, int group)
{
    ProjectClip clip = project.clips[static_cast<size_t>(index)];
    clip.link_group = group;
    project.set_clip(index, std::move(clip));
}

// Every redo appends the clip at the end; undo removes it again, keeping the clip as
// it is at that moment (probe results written into it directly since survive a redo).
class AddCmd : public QUndoCommand
{
public:
    AddCmd(Project* project, ProjectClip clip, const QString& text)
        : QUndoCommand(text), project_(project), clip_(std::move(clip))
    {}
    ~AddCmd() override = default;

    void undo() override
    {
        if (!applied_ || !project_->valid_clip(index_))
            return;
        clip_ = project_->clips[static_cast<size_t>(index_)];
        project_->erase_clip(index_);
        applied_ = false;
    }
    void redo() override
    {
        if (applied_)
            return;
        index_ = project_->clip_count();
        project_->append_clip(clip_);
        applied_ = true;
    }

private:
    Project* project_;
    ProjectClip clip_;
    int index_ = -1;
    bool applied_ = false;
};

// Redo keeps a copy of the clip at the index and removes it; undo inserts it again.
class RemoveCmd : public QUndoCommand
{
public:
    RemoveCmd(Project* project, int index, const QString& text)
        : QUndoCommand(text), project_(project), index_(index)
    {}
    ~RemoveCmd() override = default;

    void undo() override
    {
        if (!applied_ || index_ > project_->clip_count())
            return;
        project_->insert_clip(index_, removed_);
        applied_ = false;
    }
    void redo() override
    {
        if (applied_ || !project_->valid_clip(index_))
            return;
        removed_ = project_->clips[static_cast<size_t>(index_)];
        project_->erase_clip(index_);
        applied_ = true;
    }

private:
    Project* project_;
    int index_;
    ProjectClip removed_;
    bool applied_ = false;
};

// Redo keeps the clip at the index and writes the new one; undo writes the kept clip back.
class ReplaceCmd : public QUndoCommand
{
public:
    ReplaceCmd(Project* project, int index, ProjectClip clip, const QString& text)
        : QUndoCommand(text), project_(project), index_(index), clip_(std::move(clip))
    {}
    ~ReplaceCmd() override = default;

    void undo() override
    {
        if (!applied_ || !project_->valid_clip(index_))
            return;
        project_->set_clip(index_, previous_);
        applied_ = false;
    }
    void redo() override
    {
        if (applied_ || !project_->valid_clip(index_))
            return;
        previous_ = project_->clips[static_cast<size_t>(index_)];
        project_->set_clip(index_, clip_);
        applied_ = true;
    }

private:
    Project* project_;
    int index_;
    ProjectClip clip_;
    ProjectClip previous_;
    bool applied_ = false;
};

// Redo cuts the video clip at the index into an " (A)" and a " (B)" half that meet on
// the timeline, the second half's keyframes counted from the cut; undo removes the
// second half and writes the unsplit clip back.
class SplitCmd : public QUndoCommand
{
public:
    SplitCmd(Project* project, int index, double offset)
        : QUndoCommand(QStringLiteral("Split Clip")), project_(project), index_(index),
          offset_(offset)
    {}
    ~SplitCmd() override = default;

    bool done() const { return done_; }

    void undo() override
    {
        // Both halves must still be there; otherwise the clips were replaced and
        // writing the unsplit clip back would overwrite an unrelated clip.
        if (!done_ || !project_->valid_clip(index_ + 1))
            return;
        project_->erase_clip(index_ + 1);
        project_->set_clip(index_, unsplit_);
        done_ = false;
    }
    void redo() override
    {
        if (done_ || !project_->valid_clip(index_))
            return;
        unsplit_ = project_->clips[static_cast<size_t>(index_)];
        if (unsplit_.kind != ClipKindVideo)
            return;
        const double cut = unsplit_.t_in + offset_;
        // The cut must lie strictly more than 0.05 s inside both ends. Written as the
        // condition to meet, so that an offset that is not a number is refused too.
        if (!(cut > unsplit_.t_in + 0.05 && cut < unsplit_.t_out - 0.05))
            return;

        ProjectClip first = unsplit_;
        first.t_out = cut;
        first.label += " (A)";
        ProjectClip second = unsplit_;
        second.t_in = cut;
        second.label += " (B)";
        second.transition_in = TransitionNone;
        second.timeline_start = unsplit_.timeline_start + offset_;
        shift_keyframes(second, offset_);

        project_->set_clip(index_, std::move(first));
        project_->insert_clip(index_ + 1, std::move(second));
        done_ = true;
    }

private:
    Project* project_;
    int index_;
    double offset_;
    ProjectClip unsplit_;
    bool done_ = false;
};

// Redo puts the clip on the new track and start, keeping the old ones; undo puts it
// back. Consecutive moves of one clip merge, so a drag is one undo step.
class MoveClipCmd : public QUndoCommand
{
public:
    MoveClipCmd(Project* project, int index, int track, double start, const QString& text)
        : QUndoCommand(text), project_(project), index_(index), new_track_(track), new_start_(start)
    {}
    ~MoveClipCmd() override = default;

    void undo() override
    {
        if (!applied_ || !project_->valid_clip(index_))
            return;
        place(old_track_, old_start_);
        applied_ = false;
    }
    void redo() override
    {
        if (applied_ || !project_->valid_clip(index_))
            return;
        const ProjectClip& clip = project_->clips[static_cast<size_t>(index_)];
        old_track_ = clip.track_idx;
        old_start_ = clip.timeline_start;
        place(new_track_, new_start_);
        applied_ = true;
    }
    int id() const override { return 193; }
    bool mergeWith(const QUndoCommand* other) override
    {
        const auto* move = dynamic_cast<const MoveClipCmd*>(other);
        if (!move || move->index_ != index_)
            return false;
        new_track_ = move->new_track_;
        new_start_ = move->new_start_;
        if (!applied_ && move->applied_) {
            // This step found no clip but the later one did: start from its old place.
            old_track_ = move->old_track_;
            old_start_ = move->old_start_;
            applied_ = true;
        }
        return true;
    }

private:
    void place(int track, double start)
    {
        ProjectClip clip = project_->clips[static_cast<size_t>(index_)];
        clip.track_idx = track;
        clip.timeline_start = start;
        project_->set_clip(index_, std::move(clip));
    }

    Project* project_;
    int index_;
    int new_track_;
    int old_track_ = 0;
    double new_start_;
    double old_start_ = 0.0;
    bool applied_ = false;
};

// Redo moves the clip at `from` so that it ends at `to`; undo moves it back.
class MoveCmd : public QUndoCommand
{
public:
    MoveCmd(Project* project, int from, int to, const QString& text)
        : QUndoCommand(text), project_(project), from_(from), to_(to)
    {}
    ~MoveCmd() override = default;

    void undo() override
    {
        if (!applied_ || !movable(to_, from_))
            return;
        project_->move_clip_index(to_, from_);
        applied_ = false;
    }
    void redo() override
    {
        if (applied_ || !movable(from_, to_))
            return;
        project_->move_clip_index(from_, to_);
        applied_ = true;
    }

private:
    bool movable(int from, int to) const
    {
        return project_->valid_clip(from) && project_->valid_clip(to) && from != to;
    }

    Project* project_;
    int from_;
    int to_;
    bool applied_ = false;
};

// Redo puts both clips into a fresh link group (a new number on every redo); undo
// gives each its old group back. The project's last group number never goes down.
class RelinkCmd : public QUndoCommand
{
public:
    RelinkCmd(Project* project, int a, int b, const QString& text)
        : QUndoCommand(text), project_(project), a_(a), b_(b)
    {}
    ~RelinkCmd() override = default;

    void undo() override
    {
        if (!applied_ || !both_valid())
            return;
        set_link_group(*project_, a_, old_a_);
        set_link_group(*project_, b_, old_b_);
        applied_ = false;
    }
    void redo() override
    {
        // Loading keeps the counter far below the top of the range; should it ever get
        // there, the clips stay as they are rather than share a wrapped-around group.
        if (applied_ || !both_valid() ||
            project_->last_link_group == std::numeric_limits<int>::max())
            return;
        old_a_ = project_->clips[static_cast<size_t>(a_)].link_group;
        old_b_ = project_->clips[static_cast<size_t>(b_)].link_group;
        group_ = ++project_->last_link_group;
        set_link_group(*project_, a_, group_);
        set_link_group(*project_, b_, group_);
        applied_ = true;
    }

private:
    bool both_valid() const { return project_->valid_clip(a_) && project_->valid_clip(b_); }

    Project* project_;
    int a_;
    int b_;
    int old_a_ = 0;
    int old_b_ = 0;
    int group_ = 0;
    bool applied_ = false;
};

// Redo takes the clip out of its link group (group 0); undo restores the old group.
class DetachAudioCmd : public QUndoCommand
{
public:
    DetachAudioCmd(Project* project, int index, const QString& text)
        : QUndoCommand(text), project_(project), index_(index)
    {}
    ~DetachAudioCmd() override = default;

    void undo() override
    {
        if (!applied_ || !project_->valid_clip(index_))
            return;
        set_link_group(*project_, index_, old_group_);
        applied_ = false;
    }
    void redo() override
    {
        if (applied_ || !project_->valid_clip(index_))
            return;
        old_group_ = project_->clips[static_cast<size_t>(index_)].link_group;
        set_link_group(*project_, index_, 0);
        applied_ = true;
    }

private:
    Project* project_;
    int index_;
    int old_group_ = 0;
    bool applied_ = false;
};

// Every redo puts the track where Project::add_track's rule says for the tracks then
// present, moving the clips of later tracks one track on; undo takes it out again and
// moves them back, so every clip stays on its own track throughout.
class AddTrackCmd : public QUndoCommand
{
public:
    AddTrackCmd(Project* project, Track track, const QString& text)
        : QUndoCommand(text), project_(project), track_(std::move(track))
    {}
    ~AddTrackCmd() override = default;

    void undo() override
    {
        if (!applied_ || !project_->valid_track(index_))
            return;
        track_ = project_->tracks[static_cast<size_t>(index_)];
        project_->erase_track_keeping_clips(index_);
        applied_ = false;
    }
    void redo() override
    {
        if (applied_)
            return;
        index_ = new_track_index(project_->tracks, track_.kind);
        project_->insert_track_keeping_clips(index_, track_);
        applied_ = true;
    }

private:
    Project* project_;
    Track track_;
    int index_ = -1;
    bool applied_ = false;
};

// Redo keeps a copy of the track and removes it (clips keep their track_idx); undo
// inserts it again.
class RemoveTrackCmd : public QUndoCommand
{
public:
    RemoveTrackCmd(Project* project, int index, const QString& text)
        : QUndoCommand(text), project_(project), index_(index)
    {}
    ~RemoveTrackCmd() override = default;

    void undo() override
    {
        if (!applied_ || index_ > project_->track_count())
            return;
        project_->insert_track(index_, removed_);
        applied_ = false;
    }
    void redo() override
    {
        if (applied_ || !project_->valid_track(index_))
            return;
        removed_ = project_->tracks[static_cast<size_t>(index_)];
        project_->erase_track(index_);
        applied_ = true;
    }

private:
    Project* project_;
    int index_;
    Track removed_;
    bool applied_ = false;
};

// Redo keeps the track at the index and writes the new one; undo writes the kept one back.
class ReplaceTrackCmd : public QUndoCommand
{
public:
    ReplaceTrackCmd(Project* project, int index, Track track, const QString& text)
        : QUndoCommand(text), project_(project), index_(index), track_(std::move(track))
    {}
    ~ReplaceTrackCmd() override = default;

    void undo() override
    {
        if (!applied_ || !project_->valid_track(index_))
            return;
        project_->set_track(index_, previous_);
        applied_ = false;
    }
    void redo() override
    {
        if (applied_ || !project_->valid_track(index_))
            return;
        previous_ = project_->tracks[static_cast<size_t>(index_)];
        project_->set_track(index_, track_);
        applied_ = true;
    }

private:
    Project* project_;
    int index_;
    Track track_;
    Track previous_;
    bool applied_ = false;
};

} // namespace

void Project::add_clip(ProjectClip clip, QString text)
{
    undo_stack.push(new AddCmd(this, std::move(clip), text));
}

void Project::remove_clip(int index, QString text)
{
    if (!valid_clip(index))
        return;
    undo_stack.push(new RemoveCmd(this, index, text));
}

void Project::replace_clip(int index, ProjectClip clip, QString text)
{
    if (!valid_clip(index))
        return;
    undo_stack.push(new ReplaceCmd(this, index, std::move(clip), text));
}

int Project::split_clip(int index, double offset)
{
    auto* cmd = new SplitCmd(this, index, offset);
    // A split command never merges and is never obsolete, so the stack keeps it alive.
    undo_stack.push(cmd);
    return cmd->done() ? index + 1 : -1;
}

void Project::move_clip(int index, int track, double start, QString text)
{
    if (!valid_clip(index))
        return;
    undo_stack.push(new MoveClipCmd(this, index, track, start, text));
}

void Project::reorder_clip(int from, int to, QString text)
{
    if (!valid_clip(from) || !valid_clip(to) || from == to)
        return;
    undo_stack.push(new MoveCmd(this, from, to, text));
}

void Project::relink_clips(int a, int b, QString text)
{
    if (!valid_clip(a) || !valid_clip(b))
        return;
    undo_stack.push(new RelinkCmd(this, a, b, text));
}

void Project::detach_audio(int index, QString text)
{
    if (!valid_clip(index))
        return;
    undo_stack.push(new DetachAudioCmd(this, index, text));
}

void Project::add_track(int kind, QString name, QString text)
{
    Track track;
    track.kind = kind;
    track.name = name.toStdString();
    undo_stack.push(new AddTrackCmd(this, std::move(track), text));
}

void Project::remove_track(int index, QString text)
{
    if (!valid_track(index))
        return;
    undo_stack.push(new RemoveTrackCmd(this, index, text));
}

void Project::replace_track(int index, Track track, QString text)
{
    if (!valid_track(index))
        return;
    undo_stack.push(new ReplaceTrackCmd(this, index, std::move(track), text));
}

} // namespace vesk::editor
