#include "media/preview/mpv_player.h"

#include "model/paths.h"
#include "platform/number_format.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QPointer>

#include <mpv/client.h>
#include <mpv/render_gl.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstring>
#include <vector>

namespace vesk::editor {
namespace {

using vesk::platform::fixed;

// What an asynchronous request's reply stands for (low byte of its user data; the
// rest holds the load number for loads).
enum ReplyKind : uint64_t {
    ReplyIgnored = 0,
    ReplyPause = 1,
    ReplyLoad = 2,
    ReplyDuration = 3,
    ReplyTimePos = 4,
};

uint64_t load_reply(uint64_t load_number, ReplyKind kind)
{
    return (load_number << 8) | kind;
}

// Owned UTF-8 texts for one libmpv command written as a node map.
class NodeMap
{
public:
    void add(const char* key, const QByteArray& value)
    {
        keys.push_back(key);
        values.push_back(value);
    }
    void add_map(const char* key, NodeMap* map)
    {
        keys.push_back(key);
        values.push_back(QByteArray());
        submaps.resize(keys.size(), nullptr);
        submaps.back() = map;
    }
    mpv_node* node()
    {
        submaps.resize(keys.size(), nullptr);
        nodes.resize(keys.size());
        key_ptrs.resize(keys.size());
        for (std::size_t i = 0; i < keys.size(); ++i) {
            key_ptrs[i] = const_cast<char*>(keys[i]);
            if (submaps[i]) {
                nodes[i] = *submaps[i]->node();
            } else {
                nodes[i].format = MPV_FORMAT_STRING;
                nodes[i].u.string = values[i].data();
            }
        }
        list.num = static_cast<int>(keys.size());
        list.values = nodes.data();
        list.keys = key_ptrs.data();
        root.format = MPV_FORMAT_NODE_MAP;
        root.u.list = &list;
        return &root;
    }

private:
    std::vector<const char*> keys;
    std::vector<QByteArray> values;
    std::vector<NodeMap*> submaps;
    std::vector<mpv_node> nodes;
    std::vector<char*> key_ptrs;
    mpv_node_list list{};
    mpv_node root{};
};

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

} // namespace

struct MpvPlayer::Private
{
    mpv_handle* handle = nullptr;
    mpv_render_context* render = nullptr;
    bool render_api = false;
    bool software = false;

    // Last values seen.
    double time_pos = -1.0;
    double file_duration = -1.0;
    bool paused = true;

    // What is loaded. `graph_set`: "lavfi-complex" and "external-files" hold a graph's
    // values, which a plain file must clear (a stop leaves them set).
    bool graph = false;
    bool graph_set = false;
    double graph_length = -1.0;
    double earliest_in = 0.0;

    // The latest load: its number, whether libmpv has answered its command and whether
    // its file has been opened since.
    uint64_t load_number = 0;
    bool load_replied = true;
    bool loading = false;
    double pending_start = -1.0;
    bool duration_emitted = true;

    int pending_pause_writes = 0;

    std::atomic<bool> drain_posted{false};
    std::atomic<bool> frame_posted{false};

    double longest_call_ms = 0.0;
};

namespace {

// Measures one call into libmpv on the GUI thread.
class CallTimer
{
public:
    explicit CallTimer(double& longest) : longest(longest) { timer.start(); }
    ~CallTimer() { longest = std::max(longest, timer.nsecsElapsed() / 1e6); }

private:
    double& longest;
    QElapsedTimer timer;
};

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

void MpvPlayer::on_mpv_render_update(void* ctx)
{
    auto* player = static_cast<MpvPlayer*>(ctx);
    if (player->d->frame_posted.exchange(true))
        return;
    QMetaObject::invokeMethod(
        player,
        [player] {
            player->d->frame_posted = false;
            Q_EMIT player->frame_ready();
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

bool preview_opengl_available()
{
    if (!preview_screen_available())
        return false;
    QOpenGLContext probe;
    return probe.create();
}

MpvPlayer::MpvPlayer(QObject* parent) : MpvPlayer(PlayerOutputs{}, parent) {}

MpvPlayer::MpvPlayer(const PlayerOutputs& outputs, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    // libmpv refuses to start unless numbers are parsed the C way; Qt has set the
    // user's locale by now.
    std::setlocale(LC_NUMERIC, "C");
    d->handle = mpv_create();
    if (!d->handle)
        return;
    mpv_handle* h = d->handle;
    mpv_set_option_string(h, "input-default-bindings", "no");
    mpv_set_option_string(h, "input-vo-keyboard", "no");
    mpv_set_option_string(h, "osc", "no");
    mpv_set_option_string(h, "keep-open", "yes");
    mpv_set_option_string(h, "video-sync", "audio");
    mpv_set_option_string(h, "interpolation", "no");
    mpv_set_option_string(h, "audio-pitch-correction", "yes");
    mpv_set_option_string(h, "hwdec", "auto-safe");
    mpv_set_option_string(h, "scale", "spline36");
#ifdef Q_OS_WIN
    d->render_api = false;
    if (outputs.null_video)
        mpv_set_option_string(h, "vo", "null");
#else
    // Software video asks nothing of OpenGL, not even a probe context. A screen without
    // OpenGL (no GLX over a remote X connection, say) also gets the picture in software;
    // only a platform without a screen decodes into the null output.
    if (!outputs.null_video) {
        const bool opengl = !outputs.software_video && preview_opengl_available();
        d->software = !opengl && (outputs.software_video || preview_screen_available());
        d->render_api = opengl || d->software;
    }
    if (d->render_api) {
        mpv_set_option_string(h, "vo", "libmpv");
        mpv_set_option_string(h, "gpu-hwdec-interop", "no");
    } else {
        mpv_set_option_string(h, "vo", "null");
    }
#endif
    if (outputs.null_audio)
        mpv_set_option_string(h, "ao", "null");
    mpv_initialize(h);
    mpv_observe_property(h, 0, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(h, 0, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(h, 0, "pause", MPV_FORMAT_FLAG);
    mpv_set_wakeup_callback(h, &MpvPlayer::on_mpv_wakeup, this);
}

MpvPlayer::~MpvPlayer()
{
    if (!d->handle)
        return;
    // A surface holding the render context frees it with its GL context current; a
    // context nobody freed goes before the core does, as libmpv requires.
    Q_EMIT terminating();
    if (d->render)
        free_render_context();
    mpv_set_wakeup_callback(d->handle, nullptr, nullptr);
    mpv_terminate_destroy(d->handle);
    d->handle = nullptr;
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
    d->graph = false;
    d->loading = false;
    d->pending_start = -1.0;
    d->time_pos = -1.0;
    d->file_duration = -1.0;
}

bool MpvPlayer::load_file(const std::filesystem::path& path, double start)
{
    if (!d->handle)
        return false;
    CallTimer t(d->longest_call_ms);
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
    d->time_pos = -1.0;
    d->file_duration = -1.0;
    d->duration_emitted = false;
    return rc >= 0;
}

void MpvPlayer::load_graph(const std::filesystem::path& primary, const QStringList& further_files,
                           const QString& graph, bool restore_position, double timeline_length,
                           double earliest_in)
{
    if (!d->handle)
        return;
    CallTimer t(d->longest_call_ms);
    mpv_handle* h = d->handle;
    const double position = restore_position ? time_pos() : -1.0;

    // The further files as a list: a name may hold a comma.
    std::vector<QByteArray> files;
    for (const QString& f : further_files)
        files.push_back(absolute_utf8(f));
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
    mpv_set_property_async(h, ReplyIgnored, "external-files", MPV_FORMAT_NODE, &array);

    QByteArray text = graph.toUtf8();
    char* text_ptr = text.data();
    mpv_set_property_async(h, ReplyIgnored, "lavfi-complex", MPV_FORMAT_STRING, &text_ptr);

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
    d->time_pos = -1.0;
    d->file_duration = -1.0;
    d->duration_emitted = false;
}

void MpvPlayer::play()
{
    if (!d->handle)
        return;
    CallTimer t(d->longest_call_ms);
    int flag = 0;
    ++d->pending_pause_writes;
    mpv_set_property_async(d->handle, ReplyPause, "pause", MPV_FORMAT_FLAG, &flag);
    d->paused = false;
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
}

bool MpvPlayer::is_paused() const
{
    if (!d->handle)
        return true;
    return d->paused;
}

void MpvPlayer::seek(double seconds, bool exact)
{
    if (!d->handle)
        return;
    CallTimer t(d->longest_call_ms);
    if (d->graph) {
        double offset = std::max(0.0, seconds - d->earliest_in);
        mpv_set_property_async(d->handle, ReplyIgnored, "hr-seek-demuxer-offset", MPV_FORMAT_DOUBLE,
                               &offset);
        exact = true;
    }
    const QByteArray target = fixed(seconds, 3).toUtf8();
    const char* args[] = {"seek", target.constData(), "absolute", exact ? "exact" : "keyframes",
                          nullptr};
    mpv_command_async(d->handle, ReplyIgnored, args);
}

void MpvPlayer::frame_step(int direction)
{
    if (!d->handle)
        return;
    CallTimer t(d->longest_call_ms);
    if (direction < 0 && d->graph) {
        // A step back is an exact seek to the frame before the current one: the inputs
        // restart at the earliest in point, as for any seek in the graph. Without a
        // known position they restart from the beginning.
        double offset = d->time_pos >= 0.0 ? std::max(0.0, d->time_pos + 0.1 - d->earliest_in)
                                           : std::max(d->graph_length, 0.0) + 1.0;
        mpv_set_property_async(d->handle, ReplyIgnored, "hr-seek-demuxer-offset", MPV_FORMAT_DOUBLE,
                               &offset);
    }
    const char* args[] = {direction < 0 ? "frame-back-step" : "frame-step", nullptr};
    mpv_command_async(d->handle, ReplyIgnored, args);
}

void MpvPlayer::set_speed(double speed)
{
    if (!d->handle)
        return;
    CallTimer t(d->longest_call_ms);
    double value = std::clamp(speed, 0.1, 4.0);
    mpv_set_property_async(d->handle, ReplyIgnored, "speed", MPV_FORMAT_DOUBLE, &value);
}

void MpvPlayer::set_volume(int percent)
{
    if (!d->handle)
        return;
    CallTimer t(d->longest_call_ms);
    double value = std::clamp(percent, 0, 200);
    mpv_set_property_async(d->handle, ReplyIgnored, "volume", MPV_FORMAT_DOUBLE, &value);
}

void MpvPlayer::set_muted(bool muted)
{
    if (!d->handle)
        return;
    CallTimer t(d->longest_call_ms);
    int flag = muted ? 1 : 0;
    mpv_set_property_async(d->handle, ReplyIgnored, "mute", MPV_FORMAT_FLAG, &flag);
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
    return d->time_pos;
}

double MpvPlayer::duration() const
{
    if (!d->handle)
        return -1.0;
    if (d->graph && d->graph_length > 0.0)
        return d->loading ? -1.0 : d->graph_length;
    return d->file_duration;
}

bool MpvPlayer::graph_loaded() const
{
    return d->graph;
}

QImage MpvPlayer::current_frame() const
{
    if (!d->handle)
        return QImage();
    const char* args[] = {"screenshot-raw", "video", nullptr};
    mpv_node result{};
    if (mpv_command_ret(d->handle, args, &result) < 0)
        return QImage();
    QImage image;
    if (result.format == MPV_FORMAT_NODE_MAP) {
        int64_t w = 0, h = 0, stride = 0;
        QByteArray format;
        const mpv_byte_array* data = nullptr;
        const mpv_node_list* list = result.u.list;
        for (int i = 0; i < list->num; ++i) {
            const char* key = list->keys[i];
            const mpv_node& v = list->values[i];
            if (!std::strcmp(key, "w") && v.format == MPV_FORMAT_INT64)
                w = v.u.int64;
            else if (!std::strcmp(key, "h") && v.format == MPV_FORMAT_INT64)
                h = v.u.int64;
            else if (!std::strcmp(key, "stride") && v.format == MPV_FORMAT_INT64)
                stride = v.u.int64;
            else if (!std::strcmp(key, "format") && v.format == MPV_FORMAT_STRING)
                format = v.u.string;
            else if (!std::strcmp(key, "data") && v.format == MPV_FORMAT_BYTE_ARRAY)
                data = v.u.ba;
        }
        const bool known = format == "bgr0" || format == "bgra";
        if (known && data && w > 0 && h > 0 && stride >= w * 4 &&
            static_cast<int64_t>(data->size) >= stride * h) {
            image = QImage(static_cast<int>(w), static_cast<int>(h),
                           format == "bgra" ? QImage::Format_ARGB32 : QImage::Format_RGB32);
            for (int64_t y = 0; y < h; ++y)
                std::memcpy(image.scanLine(static_cast<int>(y)),
                            static_cast<const char*>(data->data) + y * stride,
                            static_cast<std::size_t>(w * 4));
        }
    }
    mpv_free_node_contents(&result);
    return image;
}

bool MpvPlayer::create_render_context(GetProcAddress get_proc_address, void* ctx)
{
    if (!d->handle || !d->render_api || d->software || d->render)
        return d->render != nullptr;
    mpv_opengl_init_params gl{};
    gl.get_proc_address = get_proc_address;
    gl.get_proc_address_ctx = ctx;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
        {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    return connect_render_context(params);
}

bool MpvPlayer::connect_render_context(void* params)
{
    if (mpv_render_context_create(&d->render, d->handle, static_cast<mpv_render_param*>(params)) <
        0) {
        d->render = nullptr;
        return false;
    }
    mpv_render_context_set_update_callback(d->render, &MpvPlayer::on_mpv_render_update, this);
    return true;
}

bool MpvPlayer::has_render_context() const
{
    return d->render != nullptr;
}

void MpvPlayer::render(int fbo, int width, int height)
{
    if (!d->render)
        return;
    mpv_opengl_fbo target{};
    target.fbo = fbo;
    target.w = width;
    target.h = height;
    int flip = 1;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_OPENGL_FBO, &target},
        {MPV_RENDER_PARAM_FLIP_Y, &flip},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    mpv_render_context_render(d->render, params);
}

void MpvPlayer::free_render_context()
{
    if (!d->render)
        return;
    mpv_render_context_set_update_callback(d->render, nullptr, nullptr);
    mpv_render_context_free(d->render);
    d->render = nullptr;
}

bool MpvPlayer::create_software_render_context()
{
    if (!d->handle || !d->render_api || !d->software || d->render)
        return d->render != nullptr;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    return connect_render_context(params);
}

void MpvPlayer::render_software(void* pixels, int width, int height, qsizetype stride)
{
    if (!d->render || !pixels || width <= 0 || height <= 0)
        return;
    int size[2] = {width, height};
    size_t line = static_cast<size_t>(stride);
    // QImage::Format_RGB32 keeps one native 32-bit word per pixel.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    char format[] = "bgr0";
#else
    char format[] = "0rgb";
#endif
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_SW_SIZE, size},
        {MPV_RENDER_PARAM_SW_FORMAT, format},
        {MPV_RENDER_PARAM_SW_STRIDE, &line},
        {MPV_RENDER_PARAM_SW_POINTER, pixels},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    mpv_render_context_render(d->render, params);
}

double MpvPlayer::longest_call_ms() const
{
    return d->longest_call_ms;
}

void MpvPlayer::reset_longest_call()
{
    d->longest_call_ms = 0.0;
}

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
            }
        }
        break;
    }
    case MPV_EVENT_FILE_LOADED:
        if (d->load_replied && d->loading) {
            d->loading = false;
            if (d->pending_start >= 0.0)
                d->time_pos = d->pending_start;
            d->pending_start = -1.0;
            // An observation reports changes only: a file as long as the one before,
            // or starting where it stood, may never report. Ask once.
            mpv_get_property_async(d->handle, load_reply(d->load_number, ReplyTimePos), "time-pos",
                                   MPV_FORMAT_DOUBLE);
            if (d->graph && d->graph_length > 0.0) {
                d->duration_emitted = true;
                Q_EMIT duration_known(d->graph_length);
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
        const double value = *static_cast<double*>(prop->data);
        if ((tag & 0xff) == ReplyDuration) {
            d->file_duration = value;
            if (!d->duration_emitted && value >= 0.0) {
                d->duration_emitted = true;
                Q_EMIT duration_known(duration());
            }
        } else if ((tag & 0xff) == ReplyTimePos && value != d->time_pos) {
            d->time_pos = value;
            Q_EMIT time_changed(value);
        }
        break;
    }
    case MPV_EVENT_END_FILE: {
        const auto* end = static_cast<const mpv_event_end_file*>(event->data);
        if (d->load_replied && d->loading && end && end->reason == MPV_END_FILE_REASON_ERROR) {
            d->loading = false;
            d->pending_start = -1.0;
        }
        break;
    }
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto* prop = static_cast<const mpv_event_property*>(event->data);
        const bool has_value = prop->format != MPV_FORMAT_NONE && prop->data;
        if (!std::strcmp(prop->name, "time-pos")) {
            if (d->loading)
                break; // the file being replaced, or the new one before its start seek
            const double value = has_value && prop->format == MPV_FORMAT_DOUBLE
                                     ? *static_cast<double*>(prop->data)
                                     : -1.0;
            if (value != d->time_pos) {
                d->time_pos = value;
                if (value >= 0.0)
                    Q_EMIT time_changed(value);
            }
        } else if (!std::strcmp(prop->name, "duration")) {
            d->file_duration = has_value && prop->format == MPV_FORMAT_DOUBLE
                                   ? *static_cast<double*>(prop->data)
                                   : -1.0;
            if (!d->loading && !d->duration_emitted && d->file_duration >= 0.0) {
                d->duration_emitted = true;
                Q_EMIT duration_known(duration());
            }
        } else if (!std::strcmp(prop->name, "pause")) {
            if (has_value && prop->format == MPV_FORMAT_FLAG && d->pending_pause_writes == 0)
                d->paused = *static_cast<int*>(prop->data) != 0;
        }
        break;
    }
    default:
        break;
    }
}

} // namespace vesk::editor
