/*
 * Makes a fresh temporary root with mkdtemp and points HOME, LOCALAPPDATA, the XDG folders and the
 * locale at it or at fixed values, then removes that root at the end. g_root is the state both
 * share, empty until isolate_environment has run.
 */
#include "tests/support/test_env.h"

#include <QByteArray>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vesk::test {

namespace {
std::string g_root;
}

void isolate_environment()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX inside tmpl's own buffer; without a folder the program stops
    // rather than run outside the sandbox.
    char* made = mkdtemp(tmpl.data());
    if (!made)
        std::abort();
    g_root = made;
    const std::string home = g_root + "/home";
    const std::string local = g_root + "/localappdata";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(local);
    setenv("HOME", home.c_str(), 1);
    setenv("LOCALAPPDATA", local.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", g_root.c_str(), 1);
    // Qt sets the process locale from the environment when the application starts.
    if (!std::getenv("VESK_TEST_KEEP_LOCALE")) {
        setenv("LC_ALL", "de_DE.UTF-8", 1);
        setenv("LANG", "de_DE.UTF-8", 1);
    }
    // The last argument 0 keeps a QT_QPA_PLATFORM already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
}

void cleanup_environment()
{
    // Nothing was made when g_root is empty; VESK_TEST_KEEP_SANDBOX leaves the folder for
    // inspection.
    if (g_root.empty() || std::getenv("VESK_TEST_KEEP_SANDBOX"))
        return;
    std::error_code ec;
    // Owner permissions are added back on the root so remove_all can enter it; errors from both
    // steps are ignored.
    std::filesystem::permissions(g_root, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(g_root, ec);
}

QString sandbox_root()
{
    return QString::fromStdString(g_root);
}

} // namespace vesk::test
