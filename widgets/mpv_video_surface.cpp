#include "widgets/mpv_video_surface.h"

#include "media/preview/mpv_player.h"
#include "widgets/mpv_software_surface.h"

#include <QOpenGLContext>
#include <QPalette>

namespace vesk::editor {
namespace {

void* gl_proc_address(void* ctx, const char* name)
{
    Q_UNUSED(ctx);
    QOpenGLContext* current = QOpenGLContext::currentContext();
    if (!current)
        return nullptr;
    return reinterpret_cast<void*>(current->getProcAddress(name));
}

} // namespace

MpvVideoSurface::MpvVideoSurface(MpvPlayer* player, QWidget* parent)
    : QOpenGLWidget(parent), player(player)
{
    if (player) {
        connect(player, &MpvPlayer::frame_ready, this, qOverload<>(&QWidget::update));
        // Called from the player's destructor: the render context must go first.
        connect(player, &MpvPlayer::terminating, this, &MpvVideoSurface::release_render_context,
                Qt::DirectConnection);
    }
}

MpvVideoSurface::~MpvVideoSurface()
{
    release_render_context();
    // The GL context goes in the base destructor, when this part is gone already.
    if (QOpenGLContext* gl = context())
        disconnect(gl, nullptr, this, nullptr);
}

bool MpvVideoSurface::connected() const
{
    return player && player->has_render_context();
}

void MpvVideoSurface::initializeGL()
{
    if (!player)
        return;
    // The GL context may be replaced (the widget moved to another window): the render
    // context belongs to the old one and goes with it.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this,
            &MpvVideoSurface::release_render_context, Qt::UniqueConnection);
    player->create_render_context(&gl_proc_address, nullptr);
}

void MpvVideoSurface::paintGL()
{
    if (!player || !player->has_render_context())
        return;
    const qreal ratio = devicePixelRatioF();
    player->render(static_cast<int>(defaultFramebufferObject()), static_cast<int>(width() * ratio),
                   static_cast<int>(height() * ratio));
}

void MpvVideoSurface::release_render_context()
{
    if (!player || !player->has_render_context())
        return;
    makeCurrent();
    player->free_render_context();
    doneCurrent();
}

QWidget* make_video_area(MpvPlayer* player, QWidget* parent)
{
    if (player && player->draws_in_software())
        return new MpvSoftwareSurface(player, parent);
    if (player && player->uses_render_api())
        return new MpvVideoSurface(player, parent);
    auto* plain = new QWidget(parent);
    QPalette palette = plain->palette();
    palette.setColor(QPalette::Window, Qt::black);
    plain->setPalette(palette);
    plain->setAutoFillBackground(true);
    return plain;
}

} // namespace vesk::editor
