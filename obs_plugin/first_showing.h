#pragma once
// A window the plug-in shows inside OBS gets drawn even when OBS lost the news that it
// was mapped.
//
// OBS 29 on X11 renders its previews over Qt's own X connection, and before every
// swap it takes each X event still queued on that connection and throws it away.
// When its graphics thread wins the race for a new window's notifications (likely on
// a busy machine, where Qt's reader thread waits to be scheduled), Qt never learns of
// them. A lost MapNotify leaves the window visible but unexposed: it is never painted
// and shows whatever lay beneath it. Mapping it again gives Qt a fresh MapNotify.
// (Lost focus changes, which can come at any time, are FocusWatch's.)

class QWidget;

namespace vesk::obs_bridge {

// Checks `window` 1.5 s after it was shown, while it is visible and not minimised: if
// it is still not exposed, it is mapped again and checked once more 3 s later, and
// then 6 s after that (three checks at most). Only where OBS draws on X11.
void watch_first_showing(QWidget* window);

} // namespace vesk::obs_bridge
