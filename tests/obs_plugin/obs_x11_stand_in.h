#pragma once
// For tests of plug-in code that talks to OBS's X connection: a connection of the
// test's own stands in for OBS's, and libobs is told that OBS draws on X11. It only
// sends the requests; Qt's own connection still reads the events.

struct _XDisplay; // Xlib's Display, whose header must come after Qt's

namespace vesk::test {

// Opens the stand-in connection and hands it to libobs; null when there is no X server.
_XDisplay* open_obs_x11_stand_in();

} // namespace vesk::test
