#pragma once
// Mapping a top-level window again, for a host that lost the notifications of the
// first mapping.

namespace vesk::platform {

// Unmaps and maps again the X11 window `window` on `native_display` (an Xlib
// `Display*`, the connection of the toolkit that owns the window), so that the owner
// is told afresh that the window is on screen and must be drawn. Does nothing on a
// null display or window, and on other platforms.
void map_window_again(void* native_display, unsigned long window);

} // namespace vesk::platform
