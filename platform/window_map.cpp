#include "platform/window_map.h"

#include <cstdlib>

#ifndef _WIN32
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>
#endif

namespace vesk::platform {

#ifdef _WIN32

void map_window_again(void*, unsigned long) {}
unsigned long focused_window(void*)
{
    return 0;
}
void focus_window_again(void*, unsigned long) {}

#else

namespace {

xcb_connection_t* connection_of(void* native_display)
{
    auto* display = static_cast<Display*>(native_display);
    if (!display)
        return nullptr;
    xcb_connection_t* c = XGetXCBConnection(display);
    return c && !xcb_connection_has_error(c) ? c : nullptr;
}

} // namespace

void map_window_again(void* native_display, unsigned long window)
{
    xcb_connection_t* c = connection_of(native_display);
    if (!c || window == 0)
        return;
    // Over XCB, so that a window that vanished meanwhile gives an error event, which
    // the owner ignores, rather than Xlib's fatal default handler.
    const auto id = static_cast<xcb_window_t>(window);
    xcb_unmap_window(c, id);
    xcb_map_window(c, id);
    xcb_flush(c);
}

unsigned long focused_window(void* native_display)
{
    xcb_connection_t* c = connection_of(native_display);
    if (!c)
        return 0;
    // Over XCB, whose replies are matched to their requests, so the owner's own reader
    // of that connection may go on meanwhile.
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const xcb_window_t focus = reply ? reply->focus : XCB_NONE;
    free(reply);
    constexpr xcb_window_t kPointerRoot = 1; // X's PointerRoot, which names no window
    return focus == kPointerRoot ? XCB_NONE : focus;
}

void focus_window_again(void* native_display, unsigned long window)
{
    xcb_connection_t* c = connection_of(native_display);
    if (!c || window == 0)
        return;
    // Focusing a window that has the focus already tells nobody anything: the focus
    // goes to no window first, and the server reports both moves. Keys pressed in
    // between go nowhere, as while a window manager switches windows.
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_NONE, XCB_NONE, XCB_CURRENT_TIME);
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(window),
                        XCB_CURRENT_TIME);
    xcb_flush(c);
}

#endif

} // namespace vesk::platform
