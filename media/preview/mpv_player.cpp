#include "media/preview/mpv_player_private.h"

#include "media/preview/opengl_renderer.h"
#include "model/paths.h"
#include "platform/number_format.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOpenGLContext>

#include <clocale>
#include <cmath>
#include <cstring>

namespace vesk::editor {

using namespace mpv_detail;
using vesk::platform::fixed;

namespace mpv_detail {

// A libmpv filter list entry holding `chain` as one lavfi graph. The chain goes in
// with its length in bytes ("%N%text"), so quotes, commas and colons inside it reach
// the graph as written.
QByteArray lavfi_filter_entry(const QString& chain)
{
    const QByteArray utf8 = chain.toUtf8();
    return QByteArray("lavfi=graph=%") + QByteArray::number(utf8.size()) + '%' + utf8;
}

// Every path handed to libmpv is absolute, so that no name is read as a protocol
// ("edl://", "http:…") or an option.
QByteArray absolute_utf8(const std::filesystem::path& path)
{
    std::error_code ec;
    std::filesystem::path abs = path.is_absolute() ? path : std::filesystem::absolute(path, ec);
    if (ec)
        abs = path;
    return to_qstring(abs.lexically_normal()).toUtf8();
}

QByteArray absolute_utf8(const QString& path)
{
    return absolute_utf8(to_path(path));
}

void set_external_files(mpv_handle* handle, std::vector<QByteArray> files)
{
    std::vector<mpv_node> items(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        items[i].format = MPV_FORMAT_STRING;
        items[i].u.string = files[i].data();
    }
    mpv_node_list list{};
    list.num = static_cast<int>(items.size());
    list.values = items.data();
    mpv_node array{};
    array.format = MPV_FORMAT_NODE_ARRAY;
    array.u.list = &list;
    mpv_set_property_async(handle, ReplyIgnored, "external-files", MPV_FORMAT_NODE, &array);
}

void set_graph(mpv_handle* handle, const QString& graph)
{
    QByteArray text = graph.toUtf8();
    char* text_ptr = text.data();
    mpv_set_property_async(handle, ReplyIgnored, "lavfi-complex", MPV_FORMAT_STRING, &text_ptr);
}

void set_framedrop(mpv_handle* handle, bool drop)
{
    const char* value = drop ? "yes" : "no";
    mpv_set_property_async(handle, ReplyIgnored, "hr-seek-framedrop", MPV_FORMAT_STRING, &value);
}

} // namespace mpv_detail

namespace {

// A libmpv core set up as the preview wants it, drawing through `vo` (libmpv's own
// choice when null), reporting to `player`'s wakeup callback; null when libmpv fails.
mpv_handle* create_core(const char* vo, bool null_audio, MpvPlayer* player, void (*wakeup)(void*))
{
    mpv_handle* h = mpv_create();
    if (!h)
        return nullptr;
    mpv_set_option_string(h, "input-default-bindings", "no");
    mpv_set_option_string(h, "input-vo-keyboard", "no");
    mpv_set_option_string(h, "osc", "no");
    mpv_set_option_string(h, "keep-open", "yes");
    mpv_set_option_string(h, "video-sync", "audio");
    mpv_set_option_string(h, "interpolation", "no");
    mpv_set_option_string(h, "audio-pitch-correction", "yes");
    mpv_set_option_string(h, "hwdec", "auto-safe");
    mpv_set_option_string(h, "scale", "spline36");
    // Frames are shown as stored, whatever display rotation the file carries: the
    // preview's graphs and chains turn a rotated source upright themselves, where the
    // render does, and the picture must not be turned a second time.
    mpv_set_option_string(h, "video-rotate", "no");
    if (vo)
        mpv_set_option_string(h, "vo", vo);
    if (vo && !std::strcmp(vo, "libmpv"))
        mpv_set_option_string(h, "gpu-hwdec-interop", "no");
    if (null_audio)
        mpv_set_option_string(h, "ao", "null");
    mpv_initialize(h);
    mpv_observe_property(h, 0, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(h, 0, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(h, 0, "pause", MPV_FORMAT_FLAG);
    mpv_observe_property(h, 0, "eof-reached", MPV_FORMAT_FLAG);
    mpv_observe_property(h, 0, "container-fps", MPV_FORMAT_DOUBLE);
    mpv_observe_property(h, 0, "speed", MPV_FORMAT_DOUBLE);
    mpv_set_wakeup_callback(h, wakeup, player);
    return h;
}

} // namespace

void MpvPlayer::on_mpv_wakeup(void* ctx)
{
    // Called on one of libmpv's threads: only post, never call back into libmpv here.
    // The posted call dies with the player; the callback is cleared before the handle.
    auto* player = static_cast<MpvPlayer*>(ctx);
    if (player->d->drain_posted.exchange(true))
        return;
    QMetaObject::invokeMethod(
        player,
        [player] {
            player->d->drain_posted = false;
            player->drain_events();
        },
        Qt::QueuedConnection);
}

bool preview_screen_available()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

bool preview_opengl_available(bool software_rasterizer_too)
{
    if (!preview_screen_available())
        return false;
    const QString renderer = probe_gl_renderer();
    return !renderer.isEmpty() && (software_rasterizer_too || !is_software_rasterizer(renderer));
}

MpvPlayer::MpvPlayer(QObject* parent) : MpvPlayer(PlayerOutputs{}, parent) {}

MpvPlayer::MpvPlayer(const PlayerOutputs& outputs, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    // libmpv refuses to start unless numbers are parsed the C way; Qt has set the
    // user's locale by now.
    std::setlocale(LC_NUMERIC, "C");
    // Where the picture goes: the same for both cores.
    const char* vo = "null";
#ifdef Q_OS_WIN
    d->render_api = false;
    vo = outputs.null_video ? "null" : nullptr;
#else
    // Software video asks nothing of OpenGL, not even a probe context. A screen without
    // OpenGL (no GLX over a remote X connection, say) or whose OpenGL is a software
    // rasterizer also gets the picture in software; only a platform without a screen
    // decodes into the null output.
    if (!outputs.null_video) {
        const bool opengl = !outputs.software_video &&
                            preview_opengl_available(outputs.opengl_on_software_rasterizer);
        d->software = !opengl && (outputs.software_video || preview_screen_available());
        d->render_api = opengl || d->software;
    }
    if (d->render_api)
        vo = "libmpv";
#endif
    d->handle = create_core(vo, outputs.null_audio, this, &MpvPlayer::on_mpv_wakeup);
    // A second core prepares the next window of a long timeline; it is made when one is
    // loaded, so that a short project costs one core's threads. A native window
    // (Windows) has room for one core's picture only.
    d->standby_vo = vo;
    d->null_audio = outputs.null_audio;
}

void MpvPlayer::ensure_standby()
{
    if (d->standby || !d->handle || !d->standby_vo)
        return;
    d->standby = create_core(d->standby_vo, d->null_audio, this, &MpvPlayer::on_mpv_wakeup);
    if (!d->standby)
        return;
    double speed = d->speed;
    mpv_set_property_async(d->standby, ReplyIgnored, "speed", MPV_FORMAT_DOUBLE, &speed);
    double volume = d->volume;
    mpv_set_property_async(d->standby, ReplyIgnored, "volume", MPV_FORMAT_DOUBLE, &volume);
    int mute = d->muted ? 1 : 0;
    mpv_set_property_async(d->standby, ReplyIgnored, "mute", MPV_FORMAT_FLAG, &mute);
    // Software video needs no GL context: its render context is made at once. An
    // OpenGL one waits for the surface's next draw (connect_standby_render).
    if (d->software && d->render)
        connect_standby_render();
}

MpvPlayer::~MpvPlayer()
{
    if (!d->handle)
        return;
    // A surface holding the render context frees it with its GL context current; a
    // context nobody freed goes before the core does, as libmpv requires.
    Q_EMIT terminating();
    if (d->render || d->standby_render)
        free_render_context();
    for (mpv_handle* h : {d->handle, d->standby}) {
        if (!h)
            continue;
        mpv_set_wakeup_callback(h, nullptr, nullptr);
        mpv_terminate_destroy(h);
    }
    d->handle = nullptr;
    d->standby = nullptr;
}

bool MpvPlayer::has_handle() const
{
    return d->handle != nullptr;
}

bool MpvPlayer::uses_render_api() const
{
    return d->render_api;
}

bool MpvPlayer::draws_in_software() const
{
    return d->render_api && d->software;
}

bool MpvPlayer::attach_window(qint64 wid)
{
    if (!d->handle)
        return false;
#ifdef Q_OS_WIN
    int64_t id = wid;
    return mpv_set_option(d->handle, "wid", MPV_FORMAT_INT64, &id) >= 0;
#else
    return d->render != nullptr;
#endif
}

void MpvPlayer::detach_window()
{
    if (!d->handle)
        return;
    CallTimer t(d->longest_call_ms);
#ifdef Q_OS_WIN
    mpv_set_property_string(d->handle, "wid", "0");
#endif
    stop();
}

void MpvPlayer::stop()
{
    if (!d->handle)
        return;
    CallTimer t(d->longest_call_ms);
    const char* args[] = {"stop", nullptr};
    mpv_command_async(d->handle, ReplyIgnored, args);
    drop_next_window();
    d->graph = false;
    d->windows = nullptr;
    d->window_from = 0.0;
    d->window_to = -1.0;
    d->loading = false;
    d->pending_start = -1.0;
    d->time_pos = -1.0;
    d->file_duration = -1.0;
    d->at_end = false;
    d->step_base = -1.0;
    d->has_media = false;
    drop_moves();
}

bool MpvPlayer::load_file(const std::filesystem::path& path, double start)
{
    if (!d->handle)
        return false;
    CallTimer t(d->longest_call_ms);
    drop_next_window();
    mpv_handle* h = d->handle;
    if (d->graph_set) {
        // Else the file would still be fed through the old graph and its other inputs.
        const char* no_graph = "";
        mpv_set_property_async(h, ReplyIgnored, "lavfi-complex", MPV_FORMAT_STRING, &no_graph);
        mpv_node empty{};
        mpv_node_list none{};
        empty.format = MPV_FORMAT_NODE_ARRAY;
        empty.u.list = &none;
        mpv_set_property_async(h, ReplyIgnored, "external-files", MPV_FORMAT_NODE, &empty);
    }
    double offset = 0.0;
    mpv_set_property_async(h, ReplyIgnored, "hr-seek-demuxer-offset", MPV_FORMAT_DOUBLE, &offset);
    set_framedrop(h, true);
    d->windows = nullptr;
    d->window_from = 0.0;
    d->window_to = -1.0;
    d->graph = false;
    d->graph_set = false;
    d->graph_length = -1.0;
    d->earliest_in = 0.0;

    NodeMap options;
    if (start >= 0.0)
        options.add("start", fixed(start, 6).toUtf8());
    NodeMap cmd;
    cmd.add("name", "loadfile");
    cmd.add("url", absolute_utf8(path));
    cmd.add("flags", "replace");
    if (start >= 0.0)
        cmd.add_map("options", &options);
    const uint64_t number = ++d->load_number;
    const int rc = mpv_command_node_async(h, load_reply(number, ReplyLoad), cmd.node());
    d->load_replied = false;
    d->loading = rc >= 0;
    d->pending_start = rc >= 0 ? start : -1.0;
    d->has_media = rc >= 0;
    loading_started(rc >= 0, start);
    d->time_pos = -1.0;
    d->file_duration = -1.0;
    d->duration_emitted = false;
    return rc >= 0;
}

void MpvPlayer::load_graph(const std::filesystem::path& primary, const QStringList& further_files,
                           const QString& graph, bool restore_position, double timeline_length,
                           double earliest_in)
{
    load_graph_at(primary, further_files, graph, restore_position ? target_pos() : -1.0,
                  timeline_length, earliest_in);
}

void MpvPlayer::load_graph_at(const std::filesystem::path& primary,
                              const QStringList& further_files, const QString& graph, double start,
                              double timeline_length, double earliest_in)
{
    if (!d->handle)
        return;
    CallTimer t(d->longest_call_ms);
    drop_next_window();
    mpv_handle* h = d->handle;
    const double position = start >= 0.0 ? start : -1.0;

    std::vector<QByteArray> files;
    for (const QString& f : further_files)
        files.push_back(absolute_utf8(f));
    set_external_files(h, std::move(files));
    set_graph(h, graph);
    // A window graph before may have turned it off.
    set_framedrop(h, true);
    d->windows = nullptr;
    d->window_from = 0.0;
    d->window_to = -1.0;

    int flag = 1;
    ++d->pending_pause_writes;
    mpv_set_property_async(h, ReplyPause, "pause", MPV_FORMAT_FLAG, &flag);
    d->paused = true;

    // libmpv seeks every input of the graph to the same time. Each input must restart
    // at or before its in point, so the demuxers go back to the earliest in point and
    // the exact seek decodes forward from there.
    d->earliest_in = std::max(0.0, earliest_in);
    double offset = position >= 0.0 ? std::max(0.0, position - d->earliest_in) : 0.0;
    mpv_set_property_async(h, ReplyIgnored, "hr-seek-demuxer-offset", MPV_FORMAT_DOUBLE, &offset);

    // The position comes back through the load itself: a seek issued right after
    // "loadfile" fails, and one issued later lands on the wrong time.
    NodeMap options;
    if (position >= 0.0)
        options.add("start", fixed(position, 6).toUtf8());
    NodeMap cmd;
    cmd.add("name", "loadfile");
    cmd.add("url", absolute_utf8(primary));
    cmd.add("flags", "replace");
    if (position >= 0.0)
        cmd.add_map("options", &options);
    const uint64_t number = ++d->load_number;
    const int rc = mpv_command_node_async(h, load_reply(number, ReplyLoad), cmd.node());
    d->graph = true;
    d->graph_set = true;
    d->graph_length = timeline_length;
    d->load_replied = false;
    d->loading = rc >= 0;
    d->pending_start = rc >= 0 ? position : -1.0;
    d->has_media = rc >= 0;
    loading_started(rc >= 0, position);
    d->time_pos = -1.0;
    d->file_duration = -1.0;
    d->duration_emitted = false;
}

void MpvPlayer::set_speed(double speed)
{
    if (!d->handle)
        return;
    CallTimer t(d->longest_call_ms);
    double value = std::clamp(speed, 0.1, 4.0);
    for (mpv_handle* h : {d->handle, d->standby})
        if (h)
            mpv_set_property_async(h, ReplyIgnored, "speed", MPV_FORMAT_DOUBLE, &value);
}

void MpvPlayer::set_volume(int percent)
{
    if (!d->handle)
        return;
    CallTimer t(d->longest_call_ms);
    double value = std::clamp(percent, 0, 200);
    d->volume = value;
    for (mpv_handle* h : {d->handle, d->standby})
        if (h)
            mpv_set_property_async(h, ReplyIgnored, "volume", MPV_FORMAT_DOUBLE, &value);
}

void MpvPlayer::set_muted(bool muted)
{
    if (!d->handle)
        return;
    CallTimer t(d->longest_call_ms);
    int flag = muted ? 1 : 0;
    d->muted = muted;
    for (mpv_handle* h : {d->handle, d->standby})
        if (h)
            mpv_set_property_async(h, ReplyIgnored, "mute", MPV_FORMAT_FLAG, &flag);
}

static void set_filter(mpv_handle* h, const char* command, const QString& chain)
{
    if (chain.isEmpty()) {
        const char* args[] = {command, "clr", "", nullptr};
        mpv_command_async(h, ReplyIgnored, args);
        return;
    }
    const QByteArray entry = lavfi_filter_entry(chain);
    const char* args[] = {command, "set", entry.constData(), nullptr};
    mpv_command_async(h, ReplyIgnored, args);
}

void MpvPlayer::set_video_filter(const QString& chain)
{
    if (!d->handle)
        return;
    CallTimer t(d->longest_call_ms);
    set_filter(d->handle, "vf", chain);
}

void MpvPlayer::set_audio_filter(const QString& chain)
{
    if (!d->handle)
        return;
    CallTimer t(d->longest_call_ms);
    set_filter(d->handle, "af", chain);
}

double MpvPlayer::time_pos() const
{
    if (!d->handle)
        return -1.0;
    if (d->loading && d->pending_start >= 0.0)
        return d->pending_start;
    return shown_position(d->time_pos);
}

double MpvPlayer::target_pos() const
{
    if (!d->handle)
        return -1.0;
    // The frame asked for also after it has landed: a seek past the end of what is
    // loaded shows the last frame, yet a reload that makes the timeline longer goes
    // where the seek asked. Playing forgets it.
    const bool under_way = d->moving != Moving::None || !d->pending_moves.empty();
    if (d->step_base >= 0.0 && (under_way || d->base_shown))
        return d->step_base;
    return time_pos();
}

double MpvPlayer::last_frame_time() const
{
    const double frame = step_length();
    const double length = duration();
    if (!(frame > 0.0) || !(length > 0.0))
        return -1.0;
    // The last frame a step forward reaches: steps stop where the next frame would
    // start past half a frame before the end (see send_move).
    const double frames = std::floor(length / frame - 0.5 + 1e-6);
    return std::max(0.0, frames * frame);
}

double MpvPlayer::shown_position(double value) const
{
    // Past the last frame libmpv reports the end of the longest stream (the sound runs
    // on a little), while the picture holds the last frame.
    if (value < 0.0)
        return value;
    const double last = last_frame_time();
    return last >= 0.0 ? std::min(value, last) : value;
}

double MpvPlayer::duration() const
{
    if (!d->handle)
        return -1.0;
    if (d->graph && d->graph_length > 0.0)
        return d->loading && !d->duration_emitted ? -1.0 : d->graph_length;
    return d->file_duration;
}

double MpvPlayer::speed() const
{
    return d->speed;
}

bool MpvPlayer::graph_loaded() const
{
    return d->graph;
}

double MpvPlayer::longest_call_ms() const
{
    return d->longest_call_ms;
}

void MpvPlayer::reset_longest_call()
{
    d->longest_call_ms = 0.0;
}

} // namespace vesk::editor
