#pragma once
// The slow end of a saved replay, off OBS's UI thread. Each clip is handed to the
// clip-saved hook (the pending-clips queue) first, on a thread of its own, so that a
// clip reaches the queue whatever happens to a re-mux; then, on a second thread, one
// clip at a time in save order, it is re-muxed for fast start in place (the file is
// replaced only by a complete copy) and mirror-linked.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

class QThread;

namespace vesk::obs_bridge {

// One clip to finish, with the settings it needs copied at save time (the workers
// never read the settings object, which belongs to the UI thread).
struct FinishJob
{
    std::filesystem::path clip;
    bool remux = false;
    std::filesystem::path link_folder; // empty: no mirror link
};

// A thread that runs posted tasks in order. stop() lets the running task end, then
// runs each waiting task with `stopping` true and joins.
class SerialWorker
{
public:
    using Task = std::function<void(bool stopping)>;

    explicit SerialWorker(const char* name);
    ~SerialWorker(); // stop()
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // False once stopping: the task was not taken.
    bool post(Task task);
    void stop();
    std::size_t pending() const; // waiting and running tasks
    bool stopping() const;

private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    bool busy_ = false;
    bool stopping_ = false;
    QThread* thread_ = nullptr;
};

class ClipFinisher
{
public:
    using Deliver = std::function<void(const std::filesystem::path&)>;
    using Remux = std::function<bool(const std::filesystem::path&)>;

    // `deliver` gets every clip on the delivery thread, before its re-mux; `remux` is
    // the faststart re-mux, run on the re-mux thread.
    explicit ClipFinisher(Deliver deliver, Remux remux);
    ~ClipFinisher(); // stop()
    ClipFinisher(const ClipFinisher&) = delete;
    ClipFinisher& operator=(const ClipFinisher&) = delete;

    void submit(FinishJob job);

    // Clips queued in an earlier session whose re-mux may not have run or ended: on the
    // re-mux thread, lists them with `queued`, removes what an interrupted re-mux left
    // beside each, and (with `remux`) re-muxes those whose index is still at the end.
    void resume(std::function<std::vector<std::filesystem::path>()> queued, bool remux);

    // Delivers every clip not yet delivered, lets a running re-mux end, links the clips
    // still waiting without re-muxing them (the next session's resume() does), and
    // joins both threads. Jobs submitted afterwards are delivered at once, on the
    // caller's thread.
    void stop();

    // Jobs not yet finished (delivery or re-mux waiting or running).
    std::size_t pending() const;

private:
    void finish(const FinishJob& job, bool remux);
    void deliver(const std::filesystem::path& clip);

    Deliver deliver_;
    Remux remux_;
    SerialWorker delivery_{"vesk-clip-queue"};
    SerialWorker remuxer_{"vesk-clip-remux"};
};

// What an interrupted re-mux of `clip` can leave beside it: its temporary output.
// Removes it; true when there was one.
bool remove_remux_leftover(const std::filesystem::path& clip);

} // namespace vesk::obs_bridge
