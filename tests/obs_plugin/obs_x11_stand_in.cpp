/*
 * Opens an Xlib connection to the default display and, only when it opens, gives it to libobs as
 * the display of the X11 EGL platform.
 */
#include "tests/obs_plugin/obs_x11_stand_in.h"

#include <obs-nix-platform.h>

#include <X11/Xlib.h>

namespace vesk::test {

_XDisplay* open_obs_x11_stand_in()
{
    Display* display = XOpenDisplay(nullptr);
    if (display) {
        obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
        obs_set_nix_platform_display(display);
    }
    return display;
}

} // namespace vesk::test
