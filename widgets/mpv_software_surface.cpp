/*
 * Runs a worker thread that waits on a condition variable for frame requests, renders each libmpv
 * frame into a QImage at the widget's device-pixel size, and hands the image to the GUI thread
 * through a queued call for painting. The mutex guards wanted, stopping, target and ratio, which
 * the GUI thread writes on frame signals and resizes while the worker reads them. Releasing the
 * render context always joins the worker first, both from the destructor and when the player
 * signals termination.
 */
#include "widgets/mpv_software_surface.h"

#include "media/preview/mpv_player.h"

#include <QPainter>
#include <QResizeEvent>

namespace vesk::editor {

MpvSoftwareSurface::MpvSoftwareSurface(MpvPlayer* player, QWidget* parent)
    : QWidget(parent), player(player)
{
    // Every pixel is painted, either the frame or black, so Qt need not clear the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without a software-drawing player and a render context no thread starts, and the widget
    // stays black.
    if (!player || !player->draws_in_software() || !player->create_software_render_context())
        return;
    renderer = player;
    connect(player, &MpvPlayer::frame_ready, this, &MpvSoftwareSurface::request_frame);
    // Called from the player's destructor: the render thread and context go first.
    connect(player, &MpvPlayer::terminating, this, &MpvSoftwareSurface::release_render_context,
            Qt::DirectConnection);
    ratio = devicePixelRatioF();
    target = size() * ratio;
    worker = std::thread([this] { render_loop(); });
}

MpvSoftwareSurface::~MpvSoftwareSurface()
{
    release_render_context();
}

bool MpvSoftwareSurface::connected() const
{
    return renderer && player && player->has_render_context();
}

void MpvSoftwareSurface::release_render_context()
{
    if (worker.joinable()) {
        {
            std::lock_guard<std::mutex> hold(lock);
            // Set under the lock so the worker's wait predicate cannot miss it between its check
            // and its sleep.
            stopping = true;
        }
        wake.notify_one();
        worker.join();
    }
    // Only after the join, so no render_software call can still be running while the context is
    // freed.
    if (renderer && player)
        player->free_render_context();
    renderer = nullptr;
}

void MpvSoftwareSurface::request_frame()
{
    {
        std::lock_guard<std::mutex> hold(lock);
        wanted = true;
    }
    wake.notify_one();
}

void MpvSoftwareSurface::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    {
        std::lock_guard<std::mutex> hold(lock);
        ratio = devicePixelRatioF();
        target = event->size() * ratio;
    }
    // libmpv draws the frame it holds again at the new size.
    if (renderer)
        request_frame();
}

void MpvSoftwareSurface::render_loop()
{
    for (;;) {
        QSize size;
        qreal scale = 1.0;
        {
            std::unique_lock<std::mutex> hold(lock);
            // Several requests made before the worker wakes collapse into one render at the latest
            // size.
            wake.wait(hold, [this] { return stopping || wanted; });
            if (stopping)
                return;
            wanted = false;
            size = target;
            scale = ratio;
        }
        // A zero-size widget renders nothing; the request is still consumed.
        if (size.isEmpty())
            continue;
        QImage image(size, QImage::Format_RGB32);
        if (image.isNull())
            continue;
        // Runs without the lock, so resizes and new requests made meanwhile set wanted again and
        // cause another pass.
        renderer->render_software(image.bits(), image.width(), image.height(),
                                  image.bytesPerLine());
        image.setDevicePixelRatio(scale);
        // Dropped with the widget when it goes before the call runs.
        QMetaObject::invokeMethod(
            this, [this, image] { show_frame(image); }, Qt::QueuedConnection);
    }
}

void MpvSoftwareSurface::show_frame(const QImage& image)
{
    frame = image;
    ++shown;
    update();
}

void MpvSoftwareSurface::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (frame.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // A frame made for another size (a resize under way) is stretched until the next.
    painter.drawImage(rect(), frame);
}

} // namespace vesk::editor
