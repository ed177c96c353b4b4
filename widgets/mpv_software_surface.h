#pragma once
// The preview picture drawn without OpenGL: libmpv renders each frame into memory on
// this widget's own thread, and the widget paints the last finished image. For hosts
// that draw with their own OpenGL on the GUI thread (OBS), where an OpenGL widget
// would make its context current on their thread between their draws.

#include <QImage>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vesk::editor {

class MpvPlayer;

class MpvSoftwareSurface : public QWidget
{
    Q_OBJECT
public:
    // `player` must draw in software (PlayerOutputs::software_video).
    explicit MpvSoftwareSurface(MpvPlayer* player, QWidget* parent = nullptr);
    ~MpvSoftwareSurface() override;

    // True while libmpv draws into this surface.
    bool connected() const;
    // Frames painted since the surface was made.
    quint64 frames_shown() const { return shown; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void request_frame();
    void show_frame(const QImage& image);
    void render_loop();
    // Ends the render thread, then frees the render context.
    void release_render_context();

    QPointer<MpvPlayer> player;
    MpvPlayer* renderer = nullptr; // the same player, for the render thread
    QImage frame;
    quint64 shown = 0;

    std::thread worker;
    std::mutex lock;
    std::condition_variable wake;
    bool wanted = false;
    bool stopping = false;
    QSize target;
    qreal ratio = 1.0;
};

} // namespace vesk::editor
