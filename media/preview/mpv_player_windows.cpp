// MpvPlayer's windows of a long graph: each load opens only the inputs of the window
// that shows a time, each at its own position, so that libmpv decodes every input from
// its own keyframe before that time and drops the frames before it ahead of the graph.
// A seek or a step is such a load; playback goes on from one window into the next.
#include "media/preview/mpv_player_private.h"

#include "platform/number_format.h"

#include <cmath>

namespace vesk::editor {

using namespace mpv_detail;
using vesk::platform::fixed;

void MpvPlayer::load_windows(GraphWindowSource source, double start, double timeline_length)
{
    if (!d->handle)
        return;
    CallTimer t(d->longest_call_ms);
    const double position = std::max(0.0, start);
    int flag = 1;
    ++d->pending_pause_writes;
    mpv_set_property_async(d->handle, ReplyPause, "pause", MPV_FORMAT_FLAG, &flag);
    d->paused = true;
    d->play_wanted = false;
    d->windows = std::move(source);
    d->graph_length = timeline_length;
    d->duration_emitted = false;
    if (!d->windows) {
        stop();
        return;
    }
    // The moves asked before this load are carried out from where it starts (see
    // loading_started); the load itself is sent next.
    loading_started(true, position);
    if (!send_window_load(position)) {
        stop();
        return;
    }
}

namespace mpv_detail {

bool send_window(mpv_handle* h, const GraphWindow& window, double at, uint64_t reply)
{
    std::vector<QByteArray> files;
    for (int i = 1; i < window.inputs.size(); ++i)
        files.push_back(window.inputs.at(i).toUtf8());
    set_external_files(h, std::move(files));
    set_graph(h, window.graph);
    set_framedrop(h, false);
    // The graph starts at the window's start, where every input is opened. A target
    // after it (a window that had to start earlier) is reached by an exact seek from
    // there: every input restarts at its own start and the graph drops what lies before.
    const double start = std::max(0.0, at - window.from);
    double offset = start;
    mpv_set_property_async(h, ReplyIgnored, "hr-seek-demuxer-offset", MPV_FORMAT_DOUBLE, &offset);

    NodeMap options;
    if (start > 1e-6)
        options.add("start", fixed(start, 6).toUtf8());
    NodeMap cmd;
    cmd.add("name", "loadfile");
    cmd.add("url", window.inputs.front().toUtf8());
    cmd.add("flags", "replace");
    if (start > 1e-6)
        cmd.add_map("options", &options);
    return mpv_command_node_async(h, reply, cmd.node()) >= 0;
}

} // namespace mpv_detail

bool MpvPlayer::send_window_load(double at, bool playing)
{
    drop_next_window();
    const GraphWindow window = d->windows ? d->windows(at, playing) : GraphWindow{};
    if (window.inputs.isEmpty() || window.graph.isEmpty())
        return false;
    const uint64_t number = ++d->load_number;
    const bool sent = send_window(d->handle, window, at, load_reply(number, ReplyLoad));
    d->window_from = window.from;
    d->window_to = window.to;
    d->graph = true;
    d->graph_set = true;
    d->earliest_in = 0.0;
    d->load_replied = false;
    d->loading = sent;
    d->pending_start = sent ? at : -1.0;
    d->has_media = sent;
    d->at_end = false;
    d->time_pos = -1.0;
    d->file_duration = -1.0;
    if (sent)
        begin_move(Moving::Loading);
    return sent;
}

bool MpvPlayer::window_reached(double position)
{
    // The last window ends with the timeline, which holds its last frame.
    const double frame = step_length();
    if (!d->windows || d->window_to < 0.0 || d->window_to >= d->graph_length - frame / 2 ||
        d->moving != Moving::None || !d->pending_moves.empty() ||
        position < d->window_to - frame - 1e-6)
        return false;
    if (d->next.take_over || (d->next.timed && position < d->window_to - 1e-6))
        return true;
    CallTimer t(d->longest_call_ms);
    if (d->next.state == NextWindow::State::Ready && d->next.at == d->window_to &&
        position < d->window_to - 1e-6) {
        // The window's last frame is shown: the next window takes over when its time is
        // up (or at the end of the window, if that comes first), not a frame early.
        d->next.timed = true;
        const uint64_t number = d->next.number;
        const int ms = static_cast<int>(std::lround((d->window_to - position) / d->speed * 1000));
        QTimer::singleShot(std::max(0, ms), this, [this, number] {
            if (d->next.number == number && d->next.timed) {
                d->next.timed = false;
                take_next_window();
            }
        });
        return true;
    }
    if (take_next_window())
        return true;
    if (d->next.state == NextWindow::State::Loading && d->next.at == d->window_to) {
        // The next window is still decoding its first frame: it takes over once shown,
        // sooner than a load started now would.
        d->next.take_over = true;
        return true;
    }
    // Playback goes on in the next window from its first frame. libmpv pauses at the
    // end of what it plays (keep-open), which it may reach before the load: play on.
    if (!send_window_load(d->window_to, true))
        return false;
    int flag = 0;
    ++d->pending_pause_writes;
    mpv_set_property_async(d->handle, ReplyPause, "pause", MPV_FORMAT_FLAG, &flag);
    d->paused = false;
    d->step_base = -1.0;
    return true;
}

void MpvPlayer::prepare_next_window()
{
    // One window ahead, once the shown one has landed; the last window has no next.
    if (!d->windows || d->loading || d->moving != Moving::None || d->window_to < 0.0 ||
        d->window_to >= d->graph_length - step_length() / 2 ||
        (d->next.state != NextWindow::State::Idle && d->next.at == d->window_to))
        return;
    // The second core is made when playback first nears a window with one after it: a
    // timeline one window covers runs one core's threads.
    ensure_standby();
    if (!d->standby || (d->render_api && !d->standby_render))
        return;
    drop_next_window();
    const GraphWindow window = d->windows(d->window_to, true);
    if (window.inputs.isEmpty() || window.graph.isEmpty())
        return;
    CallTimer t(d->longest_call_ms);
    int flag = 1;
    mpv_set_property_async(d->standby, ReplyIgnored, "pause", MPV_FORMAT_FLAG, &flag);
    NextWindow& next = d->next;
    next = NextWindow{};
    // Numbered apart from the shown core's loads, whose replies may still be due.
    next.number = (uint64_t(1) << 54) | ++d->next_loads;
    next.at = d->window_to;
    next.from = window.from;
    next.to = window.to;
    next.state = send_window(d->standby, window, next.at, load_reply(next.number, ReplyLoad))
                     ? NextWindow::State::Loading
                     : NextWindow::State::Failed;
}

bool MpvPlayer::take_next_window()
{
    NextWindow& next = d->next;
    if (next.state != NextWindow::State::Ready || next.at != d->window_to)
        return false;
    // The prepared core shows its first frame and plays on (or stays paused there when
    // a pause was asked for meanwhile); the one that showed the window before stops
    // and prepares the window after.
    int flag = d->play_wanted ? 0 : 1;
    ++d->pending_pause_writes;
    mpv_set_property_async(d->standby, ReplyPause, "pause", MPV_FORMAT_FLAG, &flag);
    std::swap(d->handle, d->standby);
    mpv_render_context* shown = d->standby_render;
    d->standby_render = d->render.exchange(shown);
    const char* args[] = {"stop", nullptr};
    mpv_command_async(d->standby, ReplyIgnored, args);
    d->window_from = next.from;
    d->window_to = next.to;
    d->time_pos = next.at;
    d->at_end = false;
    d->paused = !d->play_wanted;
    d->step_base = d->paused ? next.at : -1.0;
    next = NextWindow{};
    on_mpv_render_update(this); // the surface draws the new core's frame
    Q_EMIT time_changed(shown_position(d->time_pos));
    return true;
}

void MpvPlayer::drop_next_window()
{
    NextWindow& next = d->next;
    if (next.state == NextWindow::State::Idle)
        return;
    if (d->standby) {
        const char* args[] = {"stop", nullptr};
        mpv_command_async(d->standby, ReplyIgnored, args);
    }
    next = NextWindow{};
}

} // namespace vesk::editor
