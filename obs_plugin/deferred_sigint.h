#pragma once
// SIGINT handled on the UI thread's event loop instead of inside the signal.
//
// OBS 29 closes its main window straight from its SIGINT handler, on whatever thread
// the signal lands and in the middle of whatever that thread was doing: a UI thread
// interrupted inside an X call deadlocks on Xlib's lock, one interrupted inside a
// paint crashes when the window it painted is closed. While installed, SIGINT only
// writes a byte to a pipe, and the UI thread calls the handler that was there before
// once per signal, from its event loop, where closing windows is safe.

namespace vesk::obs_bridge {

// Call on the UI thread. Takes over only a handler function that is already installed
// (not the default action, not ignored); false when there was none, or off POSIX.
bool install_deferred_sigint();

// Puts the earlier handler back, unless someone replaced ours meanwhile. Safe to call
// when nothing is installed.
void uninstall_deferred_sigint();

} // namespace vesk::obs_bridge
