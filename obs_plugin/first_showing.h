#pragma once
// A window the plug-in shows inside OBS gets drawn and gets its keys even when OBS
// lost the news that it was mapped or focused.
//
// OBS 29 on X11 renders its previews over Qt's own X connection, and before every
// swap it takes each X event still queued on that connection and throws it away.
// When its graphics thread wins the race for a new window's notifications (likely on
// a busy machine, where Qt's reader thread waits to be scheduled), Qt never learns of
// them:
// - a lost MapNotify leaves the window visible but unexposed: it is never painted and
//   shows whatever lay beneath it. Mapping it again gives Qt a fresh MapNotify.
// - a lost FocusOut and FocusIn leave Qt sending every key to the window that had the
//   focus before, while the server has it on the new one: the new window takes no
//   typing, no Escape, no Return, and focusing it again changes nothing the server
//   would report. Moving the focus off it and back gives Qt a fresh FocusIn.

class QWidget;

namespace vesk::obs_bridge {

// Checks `window` 1.5 s after it was shown, while it is visible and not minimised:
// - still not exposed: it is mapped again;
// - exposed, holding the keyboard focus on the X server while Qt has another window
//   (or none) as the focus window: it is given the focus again.
// After either, or while a menu or list is open and holds the keys, it is checked once
// more 3 s later, and then 6 s after that (three checks at most). Only where OBS draws
// on X11.
void watch_first_showing(QWidget* window);

} // namespace vesk::obs_bridge
