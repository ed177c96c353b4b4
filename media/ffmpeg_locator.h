#pragma once
// Finding the ffmpeg and ffprobe executables. Looked up anew on every call, so a
// program installed while the editor runs is found by the next run.

#include <QString>

namespace vesk::media {

// Absolute path of "ffmpeg" on the executable search path; empty when there is none.
QString find_ffmpeg();
// The same for "ffprobe".
QString find_ffprobe();

} // namespace vesk::media
