// MpvPlayer's side of libmpv's events: replies to its asynchronous calls, the observed
// position, length, pause and end state, and the landing of loads, seeks and steps.
#include "media/preview/mpv_player_private.h"

#include <QPointer>

#include <cstring>

namespace vesk::editor {

using namespace mpv_detail;

void MpvPlayer::drain_events()
{
    // A receiver of one of the signals below may delete the player.
    const QPointer<MpvPlayer> alive(this);
    while (alive && d->handle) {
        mpv_event* event = mpv_wait_event(d->handle, 0);
        if (!event || event->event_id == MPV_EVENT_NONE)
            break;
        handle_event(event);
    }
    while (alive && d->standby) {
        mpv_event* event = mpv_wait_event(d->standby, 0);
        if (!event || event->event_id == MPV_EVENT_NONE)
            break;
        handle_standby_event(event);
    }
}

void MpvPlayer::handle_standby_event(const void* raw)
{
    // Only the next window's load matters here; the rest (positions, the end of the
    // window it showed before) belongs to no shown picture.
    const auto* event = static_cast<const mpv_event*>(raw);
    NextWindow& next = d->next;
    if (next.state != NextWindow::State::Loading)
        return;
    switch (event->event_id) {
    case MPV_EVENT_COMMAND_REPLY:
        if (event->reply_userdata == load_reply(next.number, ReplyLoad)) {
            next.replied = true;
            if (event->error < 0)
                next.state = NextWindow::State::Failed;
        }
        break;
    case MPV_EVENT_FILE_LOADED:
        next.opened = next.replied;
        break;
    case MPV_EVENT_END_FILE: {
        const auto* end = static_cast<const mpv_event_end_file*>(event->data);
        if (next.replied && end && end->reason == MPV_END_FILE_REASON_ERROR)
            next.state = NextWindow::State::Failed;
        break;
    }
    case MPV_EVENT_PLAYBACK_RESTART:
        if (next.opened)
            next.state = NextWindow::State::Ready;
        break;
    default:
        break;
    }
    if (next.take_over && next.state != NextWindow::State::Loading) {
        next.take_over = false;
        // Playback stands at the edge: it goes on in the next window, or in the shown
        // core when the next one failed to load.
        if (!take_next_window() && d->windows && send_window_load(d->window_to, true)) {
            int flag = d->play_wanted ? 0 : 1;
            ++d->pending_pause_writes;
            mpv_set_property_async(d->handle, ReplyPause, "pause", MPV_FORMAT_FLAG, &flag);
            d->paused = !d->play_wanted;
        }
    }
}

void MpvPlayer::handle_event(const void* raw)
{
    const auto* event = static_cast<const mpv_event*>(raw);
    switch (event->event_id) {
    case MPV_EVENT_SET_PROPERTY_REPLY:
    case MPV_EVENT_COMMAND_REPLY: {
        const uint64_t tag = event->reply_userdata;
        if ((tag & 0xff) == ReplyPause) {
            d->pending_pause_writes = std::max(0, d->pending_pause_writes - 1);
        } else if ((tag & 0xff) == ReplyLoad && (tag >> 8) == d->load_number) {
            d->load_replied = true;
            if (event->error < 0) {
                d->loading = false;
                d->pending_start = -1.0;
                d->has_media = false;
                drop_moves();
            }
        } else if ((tag & 0xff) == ReplySeek && (tag >> 8) == d->seek_number &&
                   d->moving == Moving::Seeking && d->seek_phase == SeekPhase::Sent) {
            // libmpv has queued the seek; it runs from a later turn of its loop.
            if (event->error < 0)
                move_landed();
            else
                d->seek_phase = SeekPhase::Replied;
        }
        break;
    }
    case MPV_EVENT_SEEK:
        // The first seek libmpv runs after replying to ours is ours (merged with any
        // still queued).
        if (d->moving == Moving::Seeking && d->seek_phase == SeekPhase::Replied)
            d->seek_phase = SeekPhase::Started;
        break;
    case MPV_EVENT_PLAYBACK_RESTART:
        // The seek's or the load's frame is there.
        if (d->moving == Moving::Seeking && d->seek_phase == SeekPhase::Started) {
            move_landed();
        } else if (d->moving == Moving::Loading && d->load_opened) {
            move_landed();
            Q_EMIT load_shown();
        }
        break;
    case MPV_EVENT_FILE_LOADED:
        if (d->load_replied && d->loading) {
            d->loading = false;
            if (d->moving == Moving::Loading)
                d->load_opened = true;
            if (d->pending_start >= 0.0)
                d->time_pos = d->pending_start;
            d->pending_start = -1.0;
            // An observation reports changes only: a file as long as the one before,
            // or starting where it stood, may never report. Ask once.
            mpv_get_property_async(d->handle, load_reply(d->load_number, ReplyTimePos), "time-pos",
                                   MPV_FORMAT_DOUBLE);
            if (d->graph && d->graph_length > 0.0) {
                // Once per load of a graph, not again for each window it moves to.
                if (!d->duration_emitted) {
                    d->duration_emitted = true;
                    Q_EMIT duration_known(d->graph_length);
                }
            } else {
                mpv_get_property_async(d->handle, load_reply(d->load_number, ReplyDuration),
                                       "duration", MPV_FORMAT_DOUBLE);
            }
        }
        break;
    case MPV_EVENT_GET_PROPERTY_REPLY: {
        const uint64_t tag = event->reply_userdata;
        const auto* prop = static_cast<const mpv_event_property*>(event->data);
        if ((tag >> 8) != d->load_number || d->loading || event->error < 0 || !prop ||
            prop->format != MPV_FORMAT_DOUBLE || !prop->data)
            break;
        double value = *static_cast<double*>(prop->data);
        if ((tag & 0xff) == ReplyDuration) {
            d->file_duration = value;
            if (!d->duration_emitted && value >= 0.0) {
                d->duration_emitted = true;
                Q_EMIT duration_known(duration());
            }
        } else if ((tag & 0xff) == ReplyTimePos && value >= 0.0 &&
                   (value += d->window_from) != d->time_pos) {
            d->time_pos = value;
            Q_EMIT time_changed(shown_position(value));
        }
        break;
    }
    case MPV_EVENT_END_FILE: {
        const auto* end = static_cast<const mpv_event_end_file*>(event->data);
        if (d->load_replied && d->loading && end && end->reason == MPV_END_FILE_REASON_ERROR) {
            d->loading = false;
            d->pending_start = -1.0;
            d->has_media = false;
            drop_moves();
        }
        break;
    }
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto* prop = static_cast<const mpv_event_property*>(event->data);
        const bool has_value = prop->format != MPV_FORMAT_NONE && prop->data;
        if (!std::strcmp(prop->name, "time-pos")) {
            if (d->loading)
                break; // the file being replaced, or the new one before its start seek
            // A window's graph counts from the window's start.
            const double value = has_value && prop->format == MPV_FORMAT_DOUBLE
                                     ? *static_cast<double*>(prop->data) + d->window_from
                                     : -1.0;
            if (value != d->time_pos) {
                const double shown_before = shown_position(d->time_pos);
                d->time_pos = value;
                const double shown = shown_position(value);
                if (shown >= 0.0 && shown != shown_before)
                    Q_EMIT time_changed(shown);
            }
            if (d->moving == Moving::Stepping && value >= 0.0 && value != d->step_from)
                move_landed();
            if (!d->paused && value >= 0.0 && !window_reached(value))
                prepare_next_window();
        } else if (!std::strcmp(prop->name, "duration")) {
            d->file_duration = has_value && prop->format == MPV_FORMAT_DOUBLE
                                   ? *static_cast<double*>(prop->data)
                                   : -1.0;
            if (!d->loading && !d->duration_emitted && d->file_duration >= 0.0) {
                d->duration_emitted = true;
                Q_EMIT duration_known(duration());
            }
        } else if (!std::strcmp(prop->name, "pause")) {
            // libmpv plays for the length of a frame step; the step ends paused.
            if (has_value && prop->format == MPV_FORMAT_FLAG && d->pending_pause_writes == 0 &&
                d->moving != Moving::Stepping)
                d->paused = *static_cast<int*>(prop->data) != 0;
        } else if (!std::strcmp(prop->name, "eof-reached")) {
            const bool end = has_value && prop->format == MPV_FORMAT_FLAG &&
                             *static_cast<int*>(prop->data) != 0;
            if (end && !d->loading && !d->paused && d->windows) {
                // A window's graph has ended: the next window goes on, unless this was
                // the last.
                if (window_reached(d->window_to))
                    break;
            }
            d->at_end = end && !d->loading;
            if (d->at_end) {
                // libmpv holds the last frame and pauses there.
                if (d->pending_pause_writes == 0)
                    d->paused = true;
                if (d->moving == Moving::Stepping)
                    move_landed();
            }
        } else if (!std::strcmp(prop->name, "speed")) {
            if (has_value && prop->format == MPV_FORMAT_DOUBLE)
                d->speed = *static_cast<double*>(prop->data);
        } else if (!std::strcmp(prop->name, "container-fps")) {
            d->container_fps = has_value && prop->format == MPV_FORMAT_DOUBLE
                                   ? *static_cast<double*>(prop->data)
                                   : 0.0;
        }
        break;
    }
    default:
        break;
    }
}

} // namespace vesk::editor
