#pragma once
// The preview picture: an OpenGL widget into which libmpv draws through its render
// API. It creates the player's render context when its GL context is set up, repaints
// whenever libmpv has a new frame, and frees the render context before its GL context
// goes away and before the player is destroyed. Show it before the first load.

#include <QOpenGLWidget>
#include <QPointer>

namespace vesk::editor {

class MpvPlayer;

class MpvVideoSurface : public QOpenGLWidget
{
    Q_OBJECT
public:
    explicit MpvVideoSurface(MpvPlayer* player, QWidget* parent = nullptr);
    ~MpvVideoSurface() override;

    // True once libmpv draws into this surface.
    bool connected() const;

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    void release_render_context();

    QPointer<MpvPlayer> player;
};

// The widget that shows the player's picture: an MpvVideoSurface when the player draws
// through OpenGL, an MpvSoftwareSurface when it draws in software, else a plain black
// widget (the offscreen platform, no OpenGL).
QWidget* make_video_area(MpvPlayer* player, QWidget* parent = nullptr);

} // namespace vesk::editor
