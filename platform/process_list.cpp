/*
 * Lists the programs that are running and resolves each process id to its executable with
 * process_image_path. Processes whose path cannot be read are dropped. Windows walks a Toolhelp
 * snapshot; Linux walks the all-digit entries of /proc. Both then pass the list to
 * sort_unique_processes, which leaves one entry per path, ordered by name.
 */
#include "platform/process_list.h"

#include "platform/active_app.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#ifdef _WIN32
#include <tlhelp32.h>
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace vesk::platform {

namespace {

bool less_ignoring_case(const fs::path& a, const fs::path& b)
{
    const auto& x = a.native();
    const auto& y = b.native();
    // Only ASCII A–Z are folded; other characters compare by code unit. The auto parameters let
    // the same lambda work on char and wchar_t paths.
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](auto c, auto d) {
        const auto lc = (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
        const auto ld = (d >= 'A' && d <= 'Z') ? d - 'A' + 'a' : d;
        return lc < ld;
    });
}

} // namespace

void sort_unique_processes(std::vector<RunningProcess>& list)
{
    std::sort(list.begin(), list.end(), [](const RunningProcess& a, const RunningProcess& b) {
        // Ordering by path first puts equal paths next to each other, which std::unique needs.
        return a.full_path < b.full_path;
    });
    // Keeps the first entry of each run of equal paths.
    list.erase(std::unique(list.begin(), list.end(),
                           [](const RunningProcess& a, const RunningProcess& b) {
                               return a.full_path == b.full_path;
                           }),
               list.end());
    // Stable, so entries whose names match ignoring case keep path order: /opt/x/python stays
    // before /usr/bin/python.
    std::stable_sort(list.begin(), list.end(),
                     [](const RunningProcess& a, const RunningProcess& b) {
                         return less_ignoring_case(a.exe_name, b.exe_name);
                     });
}

#ifdef _WIN32

std::vector<RunningProcess> list_running_processes()
{
    std::vector<RunningProcess> out;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return out;
    PROCESSENTRY32W entry{};
    // dwSize has to be set before Process32FirstW reads the entry.
    entry.dwSize = sizeof entry;
    for (BOOL ok = Process32FirstW(snap, &entry); ok; ok = Process32NextW(snap, &entry)) {
        // These two ids are skipped without trying to open them.
        if (entry.th32ProcessID == 0 || entry.th32ProcessID == 4)
            continue;
        fs::path full = process_image_path(static_cast<long>(entry.th32ProcessID));
        if (!full.empty())
            out.push_back({fs::path(entry.szExeFile), std::move(full)});
    }
    CloseHandle(snap);
    sort_unique_processes(out);
    return out;
}

#else

std::vector<RunningProcess> list_running_processes()
{
    std::vector<RunningProcess> out;
    std::error_code ec;
    // The error_code form ends the walk quietly on a failure instead of throwing; entries of
    // processes that end meanwhile simply fail to resolve.
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only all-digit names are process folders; names such as "self" are skipped.
        if (name.empty() || !std::all_of(name.begin(), name.end(),
                                         [](unsigned char c) { return std::isdigit(c) != 0; }))
            continue;
        fs::path full = process_image_path(std::stol(name));
        if (full.empty())
            continue;
        // The file name of the executable: /proc/PID/comm is cut to 15 bytes.
        out.push_back({full.filename(), std::move(full)});
    }
    sort_unique_processes(out);
    return out;
}

#endif

} // namespace vesk::platform
