#pragma once
// The X11 half of active_app_path, on an XCB connection.

#include <filesystem>

#include <xcb/xcb.h>

namespace vesk::platform {

// active_app_path on the root window `root` of connection `c`. Never fails on a
// window that vanished meanwhile: errors come back as replies, not as handlers.
std::filesystem::path active_app_path_xcb(xcb_connection_t* c, xcb_window_t root);

} // namespace vesk::platform
