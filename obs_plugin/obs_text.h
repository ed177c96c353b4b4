#pragma once
// OBS hands every text (paths, scene names, configuration values) over as UTF-8.

#include <QString>

#include <filesystem>
#include <string>

namespace vesk::obs_bridge {

// A path OBS gave as UTF-8 text. On Linux the bytes are the file name as they are, so
// a file OBS wrote is found again even when its name is not valid UTF-8; on Windows
// the text is decoded to the wide form. Null gives the empty path.
std::filesystem::path path_from_obs(const char* utf8);

// The path as UTF-8 text for OBS's functions and log. Bytes that are not UTF-8 are
// replaced, so the text is safe in JSON and in the log.
std::string path_to_utf8(const std::filesystem::path& path);

// Makes arbitrary bytes valid UTF-8, replacing every malformed sequence with U+FFFD.
std::string valid_utf8(const std::string& bytes);

} // namespace vesk::obs_bridge
