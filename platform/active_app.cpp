/*
 * Finds the executable of the program whose window has the input focus. On Windows the foreground
 * window gives a process id, and the process's image name gives the path. On X11 the Xlib display
 * is used through its XCB connection. The root window's _NET_ACTIVE_WINDOW gives the active
 * window, that window's _NET_WM_PID gives the process id, and /proc/PID/exe gives the path. Every
 * step that fails ends in an empty path.
 */
#include "platform/active_app.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "platform/active_app_x11.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace vesk::platform {

#ifdef _WIN32

fs::path process_image_path(long pid)
{
    // Limited query rights are enough for the image name; a process that has ended or is closed to
    // us gives null and so an empty path.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!process)
        return {};
    wchar_t buf[MAX_PATH];
    // In, the buffer's capacity in characters; on success, the length written without the
    // terminator, so the wstring below takes exactly the path.
    DWORD size = MAX_PATH;
    const BOOL ok = QueryFullProcessImageNameW(process, 0, buf, &size);
    // Closed before the result is looked at, so both outcomes release the handle.
    CloseHandle(process);
    return ok ? fs::path(std::wstring(buf, size)) : fs::path();
}

fs::path active_app_path(void*)
{
    HWND window = GetForegroundWindow();
    if (!window)
        return {};
    DWORD pid = 0;
    // On failure pid stays 0, which the next line turns into an empty path.
    GetWindowThreadProcessId(window, &pid);
    return pid ? process_image_path(static_cast<long>(pid)) : fs::path();
}

#else

namespace {

struct FreeDeleter
{
    // XCB replies and errors are allocated with malloc, so they are released with free.
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using XcbReply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t existing_atom(xcb_connection_t* c, const char* name)
{
    // only_if_exists is 1, so no atom is created; a name the server has never seen comes back as
    // XCB_ATOM_NONE.
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_generic_error_t* error = nullptr;
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, &error));
    std::free(error);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The first 32-bit value of a property, whatever its type: window managers write
// _NET_ACTIVE_WINDOW as WINDOW, tools such as xprop may write CARDINAL.
bool first_card32(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, uint32_t* out)
{
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1);
    xcb_generic_error_t* error = nullptr;
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, &error));
    std::free(error); // a window that vanished gives BadWindow here, nothing else
    // Values in 8- or 16-bit format, or shorter than 4 bytes, are rejected.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return false;
    // Copied rather than cast, so the value's alignment does not matter.
    std::memcpy(out, xcb_get_property_value(reply.get()), sizeof *out);
    return true;
}

} // namespace

fs::path process_image_path(long pid)
{
    if (pid <= 0)
        return {};
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // readlink neither terminates nor reports truncation, so a result that fills all 4096 bytes
    // counts as unreadable.
    std::string buf(4096, '\0');
    const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size())
        return {};
    buf.resize(static_cast<size_t>(n));
    // The kernel appends this to the link of an unlinked executable: "/opt/app/bin (deleted)"
    // becomes "/opt/app/bin".
    static const std::string deleted = " (deleted)";
    if (buf.size() > deleted.size() &&
        buf.compare(buf.size() - deleted.size(), deleted.size(), deleted) == 0)
        buf.resize(buf.size() - deleted.size());
    return fs::path(buf);
}

fs::path active_app_path_xcb(xcb_connection_t* c, xcb_window_t root)
{
    if (!c || xcb_connection_has_error(c))
        return {};
    const xcb_atom_t active = existing_atom(c, "_NET_ACTIVE_WINDOW");
    const xcb_atom_t wm_pid = existing_atom(c, "_NET_WM_PID");
    if (active == XCB_ATOM_NONE || wm_pid == XCB_ATOM_NONE)
        return {};
    uint32_t window = 0;
    // A window id of 0 means there is no active window.
    if (!first_card32(c, root, active, &window) || window == 0)
        return {};
    uint32_t pid = 0;
    if (!first_card32(c, window, wm_pid, &pid) || pid == 0)
        return {};
    return process_image_path(static_cast<long>(pid));
}

fs::path active_app_path(void* native_display)
{
    auto* display = static_cast<Display*>(native_display);
    if (!display)
        return {};
    // Requests go through XCB so that a BadWindow comes back as a reply: Xlib's
    // default error handler would end the host process.
    return active_app_path_xcb(XGetXCBConnection(display),
                               static_cast<xcb_window_t>(DefaultRootWindow(display)));
}

#endif

} // namespace vesk::platform
