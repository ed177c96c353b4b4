// MpvPlayer's picture: the OpenGL and software render contexts the surfaces drive,
// and the frame grab for tests.
#include "media/preview/mpv_player_private.h"

#include <mpv/render_gl.h>

#include <cstring>

namespace vesk::editor {

using namespace mpv_detail;

void MpvPlayer::on_mpv_render_update(void* ctx)
{
    auto* player = static_cast<MpvPlayer*>(ctx);
    // `exchange` returns the earlier flag, so while one post is still queued, further updates add
    // nothing; a burst of updates gives the GUI thread a single `frame_ready`.
    if (player->d->frame_posted.exchange(true))
        return;
    QMetaObject::invokeMethod(
        player,
        [player] {
            // Cleared before the emit, so an update that arrives while the signal's handlers run
            // queues a fresh post instead of being lost.
            player->d->frame_posted = false;
            Q_EMIT player->frame_ready();
        },
        Qt::QueuedConnection);
}

// Asks libmpv for the current video frame as raw pixels; gives a null image when there is no core,
// the command fails, or the reply lacks a usable size, buffer or pixel format.
QImage MpvPlayer::current_frame() const
{
    if (!d->handle)
        return QImage();
    const char* args[] = {"screenshot-raw", "video", nullptr};
    mpv_node result{};
    // `mpv_command_ret` waits for libmpv's answer on this thread, and `result` must then be
    // released with `mpv_free_node_contents`.
    if (mpv_command_ret(d->handle, args, &result) < 0)
        return QImage();
    QImage image;
    if (result.format == MPV_FORMAT_NODE_MAP) {
        int64_t w = 0, h = 0, stride = 0;
        QByteArray format;
        const mpv_byte_array* data = nullptr;
        const mpv_node_list* list = result.u.list;
        // The reply's keys may come in any order; a key whose node has an unexpected format is
        // skipped, which leaves its default and fails the checks below.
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
        // Only these two 4-byte-per-pixel formats have a matching QImage format here; any other
        // leaves the image null.
        const bool known = format == "bgr0" || format == "bgra";
        // Each row must fit in its stride, and the buffer must hold `h` whole strides. For
        // example, w=1920, h=1080 and stride=7680 need at least 8,294,400 bytes.
        if (known && data && w > 0 && h > 0 && stride >= w * 4 &&
            static_cast<int64_t>(data->size) >= stride * h) {
            image = QImage(static_cast<int>(w), static_cast<int>(h),
                           format == "bgra" ? QImage::Format_ARGB32 : QImage::Format_RGB32);
            // The copy goes row by row because libmpv's stride may be wider than `w * 4` and
            // QImage pads its rows its own way.
            for (int64_t y = 0; y < h; ++y)
                std::memcpy(image.scanLine(static_cast<int>(y)),
                            static_cast<const char*>(data->data) + y * stride,
                            static_cast<std::size_t>(w * 4));
        }
    }
    // Runs on every path once the command succeeded, including replies that gave no image.
    mpv_free_node_contents(&result);
    return image;
}

bool MpvPlayer::create_render_context(GetProcAddress get_proc_address, void* ctx)
{
    // This gives true when a context already exists. It gives false with no core, without the
    // render API, or in software mode.
    if (!d->handle || !d->render_api || d->software || d->render)
        return d->render != nullptr;
    // The loader is kept so `connect_standby_render` can make the second core's context at a later
    // draw.
    d->gl_proc = get_proc_address;
    d->gl_proc_ctx = ctx;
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

// `params` is an `mpv_render_param` array ending in `MPV_RENDER_PARAM_INVALID`, which the two
// create methods build for OpenGL or software drawing.
bool MpvPlayer::connect_render_context(void* params)
{
    auto* list = static_cast<mpv_render_param*>(params);
    mpv_render_context* shown = nullptr;
    if (mpv_render_context_create(&shown, d->handle, list) < 0)
        return false;
    mpv_render_context_set_update_callback(shown, &MpvPlayer::on_mpv_render_update, this);
    // The context is published only after its update callback is set.
    d->render = shown;
    if (d->standby)
        connect_standby_render();
    return true;
}

void MpvPlayer::connect_standby_render()
{
    // The standby context is made only once the shown one exists, and only once.
    if (!d->standby || d->standby_render || !d->render)
        return;
    // The core preparing the next window draws the same way as the shown one; without
    // a context of its own it cannot take over, and playback loads each window in the
    // shown core.
    mpv_opengl_init_params gl{};
    gl.get_proc_address = d->gl_proc;
    gl.get_proc_address_ctx = d->gl_proc_ctx;
    mpv_render_param opengl[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
        {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    mpv_render_param software[] = {
        {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    // In OpenGL mode without a loader, `standby_render` stays null, so `render()` tries again at
    // the next draw.
    if (!d->software && !d->gl_proc)
        return;
    // Reset to null on failure, so the check in `render()` retries instead of using a half-made
    // context.
    if (mpv_render_context_create(&d->standby_render, d->standby,
                                  d->software ? software : opengl) >= 0)
        mpv_render_context_set_update_callback(d->standby_render, &MpvPlayer::on_mpv_render_update,
                                               this);
    else
        d->standby_render = nullptr;
}

bool MpvPlayer::has_render_context() const
{
    return d->render != nullptr;
}

void MpvPlayer::render(int fbo, int width, int height)
{
    // The context is read once from the atomic, so the null check and the draw use the same
    // context.
    mpv_render_context* context = d->render;
    if (!context)
        return;
    // The surface's GL context is current: a second core made since gets its context.
    if (d->standby && !d->standby_render)
        connect_standby_render();
    mpv_opengl_fbo target{};
    target.fbo = fbo;
    target.w = width;
    target.h = height;
    // libmpv is asked to flip the picture vertically.
    int flip = 1;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_OPENGL_FBO, &target},
        {MPV_RENDER_PARAM_FLIP_Y, &flip},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    mpv_render_context_render(context, params);
}

void MpvPlayer::free_render_context()
{
    // `exchange` clears the shared pointer before freeing, so a later reader of `d->render` sees
    // null rather than a freed context.
    for (mpv_render_context* context : {d->render.exchange(nullptr), d->standby_render}) {
        if (!context)
            continue;
        // The callback is detached first, so no further frame updates are posted for this context.
        mpv_render_context_set_update_callback(context, nullptr, nullptr);
        mpv_render_context_free(context);
    }
    d->standby_render = nullptr;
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
    mpv_render_context* context = d->render;
    if (!context || !pixels || width <= 0 || height <= 0)
        return;
    int size[2] = {width, height};
    // The stride is in bytes, passed as the `size_t` that `MPV_RENDER_PARAM_SW_STRIDE` points to.
    size_t line = static_cast<size_t>(stride);
    // QImage::Format_RGB32 keeps one native 32-bit word per pixel.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    char format[] = "bgr0";
#else
    // On big-endian machines the same native word lies in memory as padding, red, green, blue.
    char format[] = "0rgb";
#endif
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_SW_SIZE, size},    {MPV_RENDER_PARAM_SW_FORMAT, format},
        {MPV_RENDER_PARAM_SW_STRIDE, &line}, {MPV_RENDER_PARAM_SW_POINTER, pixels},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    mpv_render_context_render(context, params);
}

} // namespace vesk::editor
