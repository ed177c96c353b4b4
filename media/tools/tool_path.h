#pragma once

#include <QString>

#include <filesystem>

namespace vesk::media {

// A local file as an ffmpeg or ffprobe argument. A relative name gets the "file:"
// protocol, so that a name such as "5:30.mp4", "http:…", "concat:…" or "-" (from a
// project file, say) is read as the local file of that name and never as a URL, a
// protocol or standard input. Absolute paths are passed as they are.
QString tool_file_arg(const std::filesystem::path& path);

} // namespace vesk::media
