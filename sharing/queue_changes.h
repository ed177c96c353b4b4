#pragma once
// Runs the changes of the pending-clips queue under its lock, in the order this process
// asked for them.
//
// A change runs at once on the calling thread when the lock is free and no earlier
// change waits. Otherwise it joins a line served by one background thread, which waits
// for the lock (the operating system hands it on as holders give it up, so a writer
// gets its turn however busy the others are) and runs each change in turn. The caller
// waits for its own change up to a deadline; past it, the change stays in the line,
// held in memory, and is made as soon as the lock comes, or is lost only when the
// program ends first.

#include <chrono>
#include <filesystem>
#include <functional>

namespace vesk::queue {

enum class ChangeOutcome {
    Done,    // the change ran and succeeded
    Failed,  // the change ran and failed, or the lock file is unusable
    Pending, // still waiting for the lock; it runs later on the background thread
};

// `change` runs with the lock held and returns whether its write succeeded. It may run
// after the call returned (Pending), so it must own everything it uses.
ChangeOutcome run_queue_change(const std::filesystem::path& lock_file,
                               std::function<bool()> change, std::chrono::milliseconds wait);

} // namespace vesk::queue
