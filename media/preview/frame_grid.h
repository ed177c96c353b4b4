#pragma once
// Which frame the render shows at a time. The render writes frames on a fixed grid and
// holds each from its start until the next one starts; libmpv's exact seek, by
// contrast, shows the first frame at or after its target. Seeking to the start of the
// frame that holds a time makes the preview show the render's frame there.

namespace vesk::editor {

// The start of the frame that holds `seconds` on a grid of `fps` frames a second from
// time 0. A time up to half a millisecond before a start counts as that frame: times
// written with three decimals (filter text, project files) put a frame's start up to
// that much early. `seconds` as given when `fps` is not a usable rate (not above 0, or
// above 1000) or `seconds` is negative.
double frame_start(double seconds, double fps);

} // namespace vesk::editor
