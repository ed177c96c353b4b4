#pragma once
// The programs running for the current user, for picking one by name.

#include <filesystem>
#include <vector>

namespace vesk::platform {

struct RunningProcess
{
    std::filesystem::path exe_name;  // the executable's file name
    std::filesystem::path full_path; // its full path
};

// One entry per distinct executable, sorted by name ignoring letter case. Processes
// whose executable cannot be read (kernel threads, other users' or protected
// processes) are left out.
std::vector<RunningProcess> list_running_processes();

// Sorts by path, drops repeated paths, then sorts by name ignoring case.
void sort_unique_processes(std::vector<RunningProcess>& list);

} // namespace vesk::platform
