#include "model/paths.h"

#include "platform/app_data.h"

namespace fs = std::filesystem;

namespace vesk::editor {

fs::path app_data_dir()
{
    fs::path dir = platform::user_data_base() / "vesk_clips";
    platform::create_private_dir(dir); // failures surface when callers open files in it
    return dir;
}

fs::path to_path(const QString& text)
{
#ifdef _WIN32
    return fs::path(text.toStdWString());
#else
    // File names are UTF-8 on our platforms; Qt's own file classes agree.
    return fs::path(text.toStdString());
#endif
}

QString to_qstring(const fs::path& path)
{
#ifdef _WIN32
    return QString::fromStdWString(path.wstring());
#else
    return QString::fromStdString(path.native());
#endif
}

fs::path thumbnail_path_for(const fs::path& clip)
{
    fs::path name = clip.stem();
    name += ".jpg";
    return clip.parent_path() / ".veskthumbs" / name;
}

} // namespace vesk::editor
