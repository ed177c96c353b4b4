#pragma once
// Which program owns the window the user is working in.

#include <filesystem>

namespace vesk::platform {

// Full path of the executable whose window has the input focus, or empty when there
// is none or it cannot be read.
//
// On Linux `native_display` is the X11 display (an Xlib `Display*`) of the host
// application; the window manager's _NET_ACTIVE_WINDOW and the window's _NET_WM_PID
// lead to /proc/PID/exe. Null (for example under Wayland) gives empty. On Windows
// the argument is ignored.
std::filesystem::path active_app_path(void* native_display);

// The executable of process `pid`, or empty when it cannot be read (a process of
// another user, a kernel thread, a process that has ended). A deleted executable is
// reported under the path it had.
std::filesystem::path process_image_path(long pid);

} // namespace vesk::platform
