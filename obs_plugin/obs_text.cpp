/*
 * Converts OBS's UTF-8 path strings to filesystem paths and back, through QString on Windows and
 * as raw bytes elsewhere.
 */
#include "obs_plugin/obs_text.h"

#include "model/paths.h"

namespace fs = std::filesystem;

namespace vesk::obs_bridge {

fs::path path_from_obs(const char* utf8)
{
    // Null and empty text both give an empty path.
    if (!utf8 || !*utf8)
        return {};
#ifdef _WIN32
    return editor::to_path(QString::fromUtf8(utf8));
#else
    return fs::path(std::string(utf8));
#endif
}

std::string path_to_utf8(const fs::path& path)
{
#ifdef _WIN32
    return editor::to_qstring(path).toStdString();
#else
    // Native bytes need not be UTF-8, hence the repair.
    return valid_utf8(path.native());
#endif
}

std::string valid_utf8(const std::string& bytes)
{
    // QString's decoder replaces each malformed sequence with U+FFFD.
    return QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size())).toStdString();
}

} // namespace vesk::obs_bridge
