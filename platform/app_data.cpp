#include "platform/app_data.h"

#include <cstdlib>
#include <system_error>

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace vesk::platform {

namespace {

#ifdef _WIN32
fs::path env_path(const wchar_t* name)
{
    const wchar_t* v = _wgetenv(name);
    return (v && *v) ? fs::path(v) : fs::path();
}
#else
fs::path env_path(const char* name)
{
    const char* v = std::getenv(name);
    return (v && *v) ? fs::path(v) : fs::path();
}

fs::path home_dir()
{
    fs::path home = env_path("HOME");
    if (!home.empty())
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return fs::path(pw->pw_dir);
    return fs::path();
}
#endif

} // namespace

fs::path user_data_base()
{
#ifdef _WIN32
    if (fs::path p = env_path(L"LOCALAPPDATA"); !p.empty())
        return p;
    if (fs::path p = env_path(L"TEMP"); !p.empty())
        return p;
    return fs::path(L".");
#else
    if (fs::path p = env_path("LOCALAPPDATA"); !p.empty())
        return p;
    if (fs::path p = env_path("XDG_DATA_HOME"); p.is_absolute())
        return p;
    if (fs::path home = home_dir(); !home.empty())
        return home / ".local" / "share";
    // No home at all (a stripped service environment): a per-user folder that is
    // still not shared with other users, since the folder itself is made 0700.
    return fs::path("/tmp") / ("vesk-" + std::to_string(getuid()));
#endif
}

bool create_private_dir(const fs::path& dir)
{
    std::error_code ec;
    const bool existed = fs::is_directory(dir, ec);
    if (!existed) {
        fs::create_directories(dir, ec);
        if (ec)
            return false;
    }
#ifndef _WIN32
    // Tighten the folder we own even when it existed before with looser bits. Only when
    // they differ: a chmod is a change of the folder for everyone watching it (the
    // plug-in's dock looks this folder up on every refresh and watches it).
    struct stat st = {};
    if (::stat(dir.c_str(), &st) != 0 || (st.st_mode & 07777) != S_IRWXU) {
        if (::chmod(dir.c_str(), S_IRWXU) != 0)
            return false;
    }
#endif
    return fs::is_directory(dir, ec);
}

bool restrict_to_owner(const fs::path& file)
{
#ifdef _WIN32
    (void)file;
    return true; // the per-user profile folder is already private on Windows
#else
    return ::chmod(file.c_str(), S_IRUSR | S_IWUSR) == 0;
#endif
}

} // namespace vesk::platform
