#pragma once
// Mapping or focusing a top-level window again, for a host that lost the notifications
// of the first mapping or focusing.

namespace vesk::platform {

// Unmaps and maps again the X11 window `window` on `native_display` (an Xlib
// `Display*`, the connection of the toolkit that owns the window), so that the owner
// is told afresh that the window is on screen and must be drawn. Does nothing on a
// null display or window, and on other platforms.
void map_window_again(void* native_display, unsigned long window);

// The X11 window that has the keyboard focus on the X server; 0 when no window has it
// (or the window under the pointer does), on a null display, and on other platforms.
unsigned long focused_window(void* native_display);

// Takes the keyboard focus off the X11 window `window` and gives it back, so that the
// owner is told afresh that the window has the focus and gets the keys. Does nothing on
// a null display or window, and on other platforms.
void focus_window_again(void* native_display, unsigned long window);

} // namespace vesk::platform
