#include "platform/window_map.h"

#ifndef _WIN32
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>
#endif

namespace vesk::platform {

#ifdef _WIN32

void map_window_again(void*, unsigned long) {}

#else

void map_window_again(void* native_display, unsigned long window)
{
    auto* display = static_cast<Display*>(native_display);
    if (!display || window == 0)
        return;
    xcb_connection_t* c = XGetXCBConnection(display);
    if (!c || xcb_connection_has_error(c))
        return;
    // Over XCB, so that a window that vanished meanwhile gives an error event, which
    // the owner ignores, rather than Xlib's fatal default handler.
    const auto id = static_cast<xcb_window_t>(window);
    xcb_unmap_window(c, id);
    xcb_map_window(c, id);
    xcb_flush(c);
}

#endif

} // namespace vesk::platform
