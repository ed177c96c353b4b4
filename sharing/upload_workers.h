#pragma once
// The threads that carry uploads. Each worker gets a cancel flag that its transfers
// watch. shutdown() (also run when the application object is destroyed, at process
// exit, or when the plug-in is unloaded) cancels every running worker and joins it
// before Qt's and libcurl's global clean-up, so that no transfer outlives them.

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace vesk::upload {

class UploadWorkers
{
public:
    static UploadWorkers& instance();

    // Runs `body` on a new thread with the worker's cancel flag. False with the reason
    // when no thread could be started (or after shutdown); `body` then never runs.
    bool start(std::function<void(std::atomic<bool>& cancel)> body, QString* error = nullptr);

    // Workers still running.
    int running() const;

    // Waits until no worker runs, at most timeout_ms; true when none runs.
    bool wait_idle(int timeout_ms) const;

    // Cancels all workers, joins them, and refuses new ones.
    void shutdown();

    ~UploadWorkers();
    UploadWorkers(const UploadWorkers&) = delete;
    UploadWorkers& operator=(const UploadWorkers&) = delete;

private:
    UploadWorkers();
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace vesk::upload
