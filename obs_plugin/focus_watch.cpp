#include "obs_plugin/focus_watch.h"

#include "platform/window_map.h"

#include <obs.h>
#ifndef _WIN32
#include <obs-nix-platform.h>
#endif

#include <QApplication>
#include <QWindow>

namespace vesk::obs_bridge {

namespace {

constexpr int kCheckEveryMs = 1000;
constexpr int kChecksBeforeRepair = 2;
constexpr int kRepairs = 3;

QWindow* top_level(QWindow* window)
{
    while (window && window->parent())
        window = window->parent();
    return window;
}

// The top-level window of this process that holds the X window `id` (itself or as a
// native child), if any. Windows not yet created are skipped, not created.
QWindow* top_level_holding(unsigned long id)
{
    if (id == 0)
        return nullptr;
    for (QWindow* window : QGuiApplication::allWindows()) {
        if (window->handle() && window->winId() == id)
            return top_level(window);
    }
    return nullptr;
}

// Whether Qt sends the keys away from `focused`, a window the server has the focus on,
// and focusing it again is what would set that right.
bool keys_go_elsewhere(QWindow* focused)
{
    if (!focused->isExposed() || (focused->flags() & Qt::WindowDoesNotAcceptFocus) ||
        focused->type() == Qt::Popup || focused->type() == Qt::ToolTip)
        return false;
    // An open menu or list holds the keys itself; a window a modal one blocks hands its
    // focus on to that one, so focusing it again would only start that over.
    if (QApplication::activePopupWidget())
        return false;
    QWindow* modal = QGuiApplication::modalWindow();
    if (modal && top_level(modal) != focused)
        return false;
    return top_level(QGuiApplication::focusWindow()) != focused;
}

} // namespace

FocusRepairs::Step FocusRepairs::after_check(unsigned long focus, bool keys_go_elsewhere)
{
    if (focus != window_ || !keys_go_elsewhere) {
        window_ = focus;
        disagreeing_checks_ = 0;
        repairs_ = 0;
    }
    if (!keys_go_elsewhere || ++disagreeing_checks_ < kChecksBeforeRepair)
        return Step::nothing;
    disagreeing_checks_ = 0;
    if (repairs_ > kRepairs)
        return Step::nothing; // given up on this window already
    return ++repairs_ > kRepairs ? Step::give_up : Step::focus_again;
}

FocusWatch::FocusWatch(QObject* parent) : QObject(parent)
{
#ifndef _WIN32
    if (obs_get_nix_platform() != OBS_NIX_PLATFORM_X11_EGL)
        return;
    timer_.setInterval(kCheckEveryMs);
    connect(&timer_, &QTimer::timeout, this, &FocusWatch::check);
    timer_.start();
#endif
}

void FocusWatch::check()
{
#ifndef _WIN32
    void* display = obs_get_nix_platform_display();
    const unsigned long id = platform::focused_window(display);
    QWindow* focused = top_level_holding(id);
    switch (repairs_.after_check(id, focused && keys_go_elsewhere(focused))) {
    case FocusRepairs::Step::nothing:
        return;
    case FocusRepairs::Step::focus_again:
        blog(LOG_WARNING,
             "[vesk-clips-plugin] the window \"%s\" has the keyboard focus but its keys go "
             "elsewhere; focusing it again",
             focused->title().toUtf8().constData());
        platform::focus_window_again(display, id);
        return;
    case FocusRepairs::Step::give_up:
        blog(LOG_WARNING,
             "[vesk-clips-plugin] the window \"%s\" still gets no keys; leaving it as it is",
             focused->title().toUtf8().constData());
        return;
    }
#endif
}

} // namespace vesk::obs_bridge
