#pragma once
// Mapping or focusing a top-level window again, for a host that lost the notifications
// of the first mapping or focusing.

namespace vesk::platform {

// Unmaps and maps again the X11 window `window` on `native_display` (an Xlib
// `Display*`, the connection of the toolkit that owns the window), so that the owner
// is told afresh that the window is on screen and must be drawn. Does nothing on a
// null display or window, and on other platforms.
void map_window_again(void* native_display, unsigned long window);

// Whether the X server has the keyboard focus on the X11 window `window`. False on a
// null display or window, and on other platforms.
bool has_input_focus(void* native_display, unsigned long window);

// Takes the keyboard focus off the X11 window `window` and gives it back, so that the
// owner is told afresh that the window has the focus and gets the keys. Does nothing on
// a null display or window, and on other platforms.
void focus_window_again(void* native_display, unsigned long window);

} // namespace vesk::platform
