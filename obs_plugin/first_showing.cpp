#include "obs_plugin/first_showing.h"

#include "platform/window_map.h"

#include <obs.h>
#ifndef _WIN32
#include <obs-nix-platform.h>
#endif

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace vesk::obs_bridge {

namespace {

constexpr int kFirstCheckMs = 1500;
constexpr int kChecks = 3; // each one waits twice as long as the one before

#ifndef _WIN32
void check_shown(const QPointer<QWidget>& window, int round)
{
    QTimer::singleShot(kFirstCheckMs << round, window.data(), [window, round] {
        if (!window || !window->isVisible() || window->isMinimized())
            return;
        QWindow* handle = window->windowHandle();
        if (!handle)
            return;
        void* display = obs_get_nix_platform_display();
        const auto id = static_cast<unsigned long>(window->winId());
        const QByteArray title = window->windowTitle().toUtf8();
        if (!handle->isExposed()) {
            blog(LOG_WARNING,
                 "[vesk-clips-plugin] the window \"%s\" was shown but never drawn; mapping it "
                 "again",
                 title.constData());
            platform::map_window_again(display, id);
        } else if (QApplication::activePopupWidget()) {
            // An open menu or list holds the keys meanwhile; look again later.
        } else if (QGuiApplication::focusWindow() != handle &&
                   platform::has_input_focus(display, id)) {
            blog(LOG_WARNING,
                 "[vesk-clips-plugin] the window \"%s\" has the keyboard focus but its keys "
                 "went elsewhere; focusing it again",
                 title.constData());
            platform::focus_window_again(display, id);
        } else {
            return;
        }
        if (round + 1 < kChecks)
            check_shown(window, round + 1);
    });
}
#endif

} // namespace

void watch_first_showing(QWidget* window)
{
#ifdef _WIN32
    (void)window;
#else
    if (!window || obs_get_nix_platform() != OBS_NIX_PLATFORM_X11_EGL)
        return;
    check_shown(QPointer<QWidget>(window), 0);
#endif
}

} // namespace vesk::obs_bridge
