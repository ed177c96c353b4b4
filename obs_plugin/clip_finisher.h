#pragma once
// The slow end of a saved replay, off OBS's UI thread: the faststart re-mux, the
// mirror link and the hand-over to the clip-saved hook, one clip at a time in save
// order, on one worker thread.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>

class QThread;

namespace vesk::obs_bridge {

// One clip to finish, with the settings it needs copied at save time (the worker
// never reads the settings object, which belongs to the UI thread).
struct FinishJob
{
    std::filesystem::path clip;
    bool remux = false;
    std::filesystem::path link_folder; // empty: no mirror link
};

class ClipFinisher
{
public:
    using Deliver = std::function<void(const std::filesystem::path&)>;
    using Remux = std::function<bool(const std::filesystem::path&)>;

    // `deliver` gets every finished clip on the worker thread; `remux` is the
    // faststart re-mux.
    explicit ClipFinisher(Deliver deliver, Remux remux);
    ~ClipFinisher(); // stop()
    ClipFinisher(const ClipFinisher&) = delete;
    ClipFinisher& operator=(const ClipFinisher&) = delete;

    void submit(FinishJob job);

    // Lets a running re-mux end, delivers the waiting clips without re-muxing them,
    // and joins the thread. Jobs submitted afterwards are delivered at once, on the
    // caller's thread.
    void stop();

    // Jobs not yet delivered (including the one being finished).
    std::size_t pending() const;

private:
    void run();
    void finish(const FinishJob& job, bool remux);

    Deliver deliver_;
    Remux remux_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<FinishJob> jobs_;
    bool busy_ = false;
    bool stopping_ = false;
    QThread* thread_ = nullptr;
};

} // namespace vesk::obs_bridge
