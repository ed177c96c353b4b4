// MpvPlayer's transport: play, pause, seeks and frame steps. Seeks and steps go to
// libmpv one at a time: libmpv drops a frame step sent while a seek is under way (a
// step back is refused, a step forward is taken by the seek's own frame), so each waits
// until the move before it has landed.
#include "media/preview/mpv_player_private.h"

#include "media/preview/frame_grid.h"
#include "platform/number_format.h"

#include <cmath>

namespace vesk::editor {

using namespace mpv_detail;
using vesk::platform::fixed;

namespace {

// Longest wait for libmpv to report that a move landed before the next is sent anyway.
constexpr int kMoveGuardMs = 10000;

} // namespace

void MpvPlayer::play()
{
    if (!d->handle)
        return;
    CallTimer t(d->longest_call_ms);
    int flag = 0;
    ++d->pending_pause_writes;
    mpv_set_property_async(d->handle, ReplyPause, "pause", MPV_FORMAT_FLAG, &flag);
    d->paused = false;
    d->play_wanted = true;
    d->step_base = -1.0; // the position moves on from here
}

void MpvPlayer::pause()
{
    if (!d->handle)
        return;
    CallTimer t(d->longest_call_ms);
    int flag = 1;
    ++d->pending_pause_writes;
    mpv_set_property_async(d->handle, ReplyPause, "pause", MPV_FORMAT_FLAG, &flag);
    d->paused = true;
    d->play_wanted = false;
}

bool MpvPlayer::is_paused() const
{
    if (!d->handle)
        return true;
    return d->paused;
}

bool MpvPlayer::at_end() const
{
    return d->handle && d->at_end;
}

bool MpvPlayer::moving() const
{
    return d->handle && (d->moving != Moving::None || !d->pending_moves.empty());
}

void MpvPlayer::set_frame_rate(double fps)
{
    d->frame_rate = fps > 0.0 && std::isfinite(fps) ? fps : 0.0;
}

void MpvPlayer::seek(double seconds, bool exact)
{
    if (!d->handle)
        return;
    CallTimer t(d->longest_call_ms);
    // An absolute seek makes every move still waiting pointless.
    d->pending_moves.clear();
    const bool snapped = exact || d->graph;
    d->step_base = std::max(0.0, snapped ? frame_start(seconds, grid_rate()) : seconds);
    d->base_shown = snapped;
    d->at_end = false;
    PendingMove move;
    move.seconds = seconds;
    move.exact = exact;
    // libmpv merges a seek into one under way, but a load or a step must land first.
    // With nothing loaded the seek waits for the next load, which starts there when it
    // keeps the position (see target_pos()).
    if (d->moving == Moving::Loading || d->moving == Moving::Stepping || !d->has_media) {
        d->pending_moves.push_back(move);
        return;
    }
    send_move(move);
}

void MpvPlayer::frame_step(int direction)
{
    if (!d->handle)
        return;
    CallTimer t(d->longest_call_ms);
    // A step always ends paused on its frame.
    if (!d->paused) {
        int flag = 1;
        ++d->pending_pause_writes;
        mpv_set_property_async(d->handle, ReplyPause, "pause", MPV_FORMAT_FLAG, &flag);
        d->paused = true;
    }
    PendingMove move;
    move.step = true;
    move.direction = direction < 0 ? -1 : 1;
    if (d->moving != Moving::None || !d->pending_moves.empty()) {
        d->pending_moves.push_back(move);
        return;
    }
    send_move(move);
}

double MpvPlayer::grid_rate() const
{
    return d->frame_rate > 0.0 ? d->frame_rate : d->container_fps;
}

double MpvPlayer::step_length() const
{
    const double fps = grid_rate();
    return fps > 0.0 ? 1.0 / fps : 0.0;
}

void MpvPlayer::send_move(const PendingMove& move)
{
    if (!move.step) {
        // Snapped again here: a seek that waited for a load meets the new file's rate
        // only now.
        const bool snapped = move.exact || d->graph;
        const double target = snapped ? frame_start(move.seconds, grid_rate()) : move.seconds;
        if (snapped)
            d->step_base = std::max(0.0, target);
        send_seek(target, move.exact, snapped && target != move.seconds ? 6 : 3);
        return;
    }
    // From the frame the last move asked for, or, after playing, the one shown. A seek
    // past the last frame shows the last frame: steps count from there.
    double from = d->step_base >= 0.0 ? d->step_base : d->time_pos;
    const double last = last_frame_time();
    if (last >= 0.0 && from > last)
        from = last;
    const double frame = step_length();
    if (frame > 0.0 && from >= 0.0) {
        // One frame on is an exact seek to one frame length past the frame shown: libmpv
        // shows the first frame at or after a target (within 5 ms), so this lands on the
        // next frame whatever the shown frame's exact time, and never drifts.
        double target = from + move.direction * frame;
        const double length = duration();
        if (move.direction > 0 && length > 0.0 && target > length - frame / 2.0) {
            // Past the last frame there is nothing to step to.
            d->step_base = from;
            move_landed();
            return;
        }
        if (target < 0.0) {
            if (from <= 0.0) {
                move_landed();
                return;
            }
            target = 0.0;
        }
        d->step_base = target;
        d->base_shown = true;
        d->at_end = false;
        send_seek(target, true, 6);
        return;
    }
    // Without a frame rate, libmpv's own steps.
    d->step_base = -1.0;
    if (move.direction < 0) {
        if (d->graph) {
            // A step back is an exact seek to the frame before the current one: the
            // inputs restart at the earliest in point, as for any seek in the graph.
            // Without a known position they restart from the beginning.
            double offset = d->time_pos >= 0.0
                                ? std::max(0.0, d->time_pos + 0.1 - d->earliest_in)
                                : std::max(d->graph_length, 0.0) + 1.0;
            mpv_set_property_async(d->handle, ReplyIgnored, "hr-seek-demuxer-offset",
                                   MPV_FORMAT_DOUBLE, &offset);
        }
        const char* args[] = {"frame-back-step", nullptr};
        begin_move(Moving::Seeking);
        mpv_command_async(d->handle, load_reply(d->seek_number, ReplySeek), args);
        return;
    }
    const char* args[] = {"frame-step", nullptr};
    begin_move(Moving::Stepping);
    d->step_from = d->time_pos;
    mpv_command_async(d->handle, ReplyIgnored, args);
}

void MpvPlayer::send_seek(double seconds, bool exact, int decimals)
{
    if (d->windows) {
        // A seek in a window graph loads the window at the target.
        if (!send_window_load(std::max(0.0, seconds)))
            move_landed();
        return;
    }
    if (d->graph) {
        double offset = std::max(0.0, seconds - d->earliest_in);
        mpv_set_property_async(d->handle, ReplyIgnored, "hr-seek-demuxer-offset", MPV_FORMAT_DOUBLE,
                               &offset);
        exact = true;
    }
    const QByteArray target = fixed(seconds, decimals).toUtf8();
    const char* args[] = {"seek", target.constData(), "absolute", exact ? "exact" : "keyframes",
                          nullptr};
    begin_move(Moving::Seeking);
    mpv_command_async(d->handle, load_reply(d->seek_number, ReplySeek), args);
}

void MpvPlayer::begin_move(Moving moving)
{
    d->moving = moving;
    if (moving == Moving::Seeking) {
        ++d->seek_number;
        d->seek_phase = SeekPhase::Sent;
    }
    if (moving == Moving::Loading)
        d->load_opened = false;
    if (!d->move_guard) {
        d->move_guard = new QTimer(this);
        d->move_guard->setSingleShot(true);
        d->move_guard->setInterval(kMoveGuardMs);
        connect(d->move_guard, &QTimer::timeout, this, [this] { move_landed(); });
    }
    d->move_guard->start();
}

void MpvPlayer::move_landed()
{
    d->moving = Moving::None;
    if (d->move_guard)
        d->move_guard->stop();
    while (d->moving == Moving::None && !d->pending_moves.empty()) {
        const PendingMove next = d->pending_moves.front();
        d->pending_moves.pop_front();
        send_move(next);
    }
}

void MpvPlayer::loading_started(bool sent, double start)
{
    // A load that keeps the position starts where the moves asked before it lead (the
    // caller passes `target_pos()`), so the seek among them is carried out by the load
    // itself and the steps still waiting behind it follow once it has landed. A load
    // from the start voids them all. Moves asked for during a load wait for it.
    // libmpv still runs a seek it had been sent before the load once the new file has
    // started; a seek to the load's start, sent after the load, goes before the steps.
    std::deque<PendingMove> steps;
    if (sent && start >= 0.0 && d->moving == Moving::Seeking) {
        PendingMove again;
        again.seconds = start;
        steps.push_back(again);
    }
    if (sent && start >= 0.0)
        for (const PendingMove& move : d->pending_moves)
            if (move.step)
                steps.push_back(move);
    drop_moves();
    d->pending_moves = std::move(steps);
    d->at_end = false;
    d->step_base = start >= 0.0 ? start : 0.0;
    d->base_shown = true;
    if (sent)
        begin_move(Moving::Loading);
}

void MpvPlayer::drop_moves()
{
    d->pending_moves.clear();
    d->moving = Moving::None;
    if (d->move_guard)
        d->move_guard->stop();
}

} // namespace vesk::editor
