/*
 * Gives relative paths a "file:" prefix for ffmpeg tools; empty and absolute paths pass through
 * unchanged.
 */
#include "media/tools/tool_path.h"

#include "model/paths.h"

namespace vesk::media {

QString tool_file_arg(const std::filesystem::path& path)
{
    const QString text = editor::to_qstring(path);
    if (path.empty() || path.is_absolute())
        return text;
    return QStringLiteral("file:") + text;
}

} // namespace vesk::media
