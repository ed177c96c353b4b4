/*
 * Watches a window just shown inside OBS on X11 and maps it again while it stays visible but
 * unexposed, for up to three timed checks. Each timer is bound to the window, so none fires after
 * the window is gone.
 */
#include "obs_plugin/first_showing.h"

#include "platform/window_map.h"

#include <obs.h>
#ifndef _WIN32
#include <obs-nix-platform.h>
#endif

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
    // Delays double per round as 1500 << round: 1500, 3000 and 6000 ms for rounds 0 to 2.
    QTimer::singleShot(kFirstCheckMs << round, window.data(), [window, round] {
        if (!window || !window->isVisible() || window->isMinimized())
            return;
        QWindow* handle = window->windowHandle();
        // An exposed window has been drawn, and without a handle there is nothing to map.
        if (!handle || handle->isExposed())
            return;
        blog(LOG_WARNING,
             "[vesk-clips-plugin] the window \"%s\" was shown but never drawn; mapping it again",
             window->windowTitle().toUtf8().constData());
        platform::map_window_again(obs_get_nix_platform_display(),
                                   static_cast<unsigned long>(window->winId()));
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
