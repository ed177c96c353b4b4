#include "sharing/upload_workers.h"

#include "sharing/http_transport.h"

#include <QCoreApplication>

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

namespace vesk::upload {

namespace {

// Runs inside the application object's destructor, before any of the process's
// statics go: a worker still running may be inside Qt (its MIME database, its
// settings, a QProcess), whose globals made after ours would be gone by the time our
// own static destructor ran.
void shut_down_with_the_application()
{
    UploadWorkers::instance().shutdown();
}

} // namespace

struct UploadWorkers::State
{
    struct Worker
    {
        std::thread thread;
        std::atomic<bool> cancel{false};
        bool done = false;
    };

    mutable std::mutex mutex;
    mutable std::condition_variable idle;
    std::list<Worker> workers; // stable addresses for the cancel flags
    bool shut_down = false;
    bool tied_to_application = false;

    // Joins the threads that have ended; called with the mutex held.
    void reap()
    {
        for (auto it = workers.begin(); it != workers.end();) {
            if (it->done) {
                if (it->thread.joinable())
                    it->thread.join();
                it = workers.erase(it);
            } else {
                ++it;
            }
        }
    }
};

UploadWorkers& UploadWorkers::instance()
{
    static UploadWorkers workers;
    return workers;
}

UploadWorkers::UploadWorkers() : state_(std::make_unique<State>())
{
    // libcurl's global state is made first, so it is torn down after this object.
    ensure_curl_global_init();
}

UploadWorkers::~UploadWorkers()
{
    shutdown();
}

bool UploadWorkers::start(std::function<void(std::atomic<bool>&)> body, QString* error)
{
    if (QCoreApplication::instance()) {
        bool tie = false;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            tie = !state_->tied_to_application && !state_->shut_down;
            state_->tied_to_application = true;
        }
        if (tie)
            qAddPostRoutine(shut_down_with_the_application);
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->reap();
    if (state_->shut_down) {
        if (error)
            *error = QStringLiteral("Uploads are shutting down");
        return false;
    }
    State::Worker& worker = state_->workers.emplace_back();
    State* state = state_.get();
    try {
        worker.thread = std::thread([state, &worker, body = std::move(body)] {
            body(worker.cancel);
            std::lock_guard<std::mutex> done_lock(state->mutex);
            worker.done = true;
            state->idle.notify_all();
        });
    } catch (const std::system_error& e) {
        state_->workers.pop_back();
        if (error)
            *error = QStringLiteral("Cannot start the upload thread: %1")
                         .arg(QString::fromLocal8Bit(e.what()));
        return false;
    }
    return true;
}

int UploadWorkers::running() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    int n = 0;
    for (const auto& worker : state_->workers)
        n += worker.done ? 0 : 1;
    return n;
}

bool UploadWorkers::wait_idle(int timeout_ms) const
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->idle.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] {
        for (const auto& worker : state_->workers)
            if (!worker.done)
                return false;
        return true;
    });
}

void UploadWorkers::shutdown()
{
    bool untie = false;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->shut_down = true;
        untie = state_->tied_to_application;
        state_->tied_to_application = false;
        for (auto& worker : state_->workers)
            worker.cancel = true;
    }
    // A plug-in's code may be unloaded before the host's application object goes.
    if (untie)
        qRemovePostRoutine(shut_down_with_the_application);
    // Join outside the lock: a finishing worker takes it to mark itself done.
    for (;;) {
        std::thread thread;
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            for (auto& worker : state_->workers) {
                if (worker.thread.joinable()) {
                    thread = std::move(worker.thread);
                    break;
                }
            }
        }
        if (!thread.joinable())
            break;
        thread.join();
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->workers.clear();
}

} // namespace vesk::upload
