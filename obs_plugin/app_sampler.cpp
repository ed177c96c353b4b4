/*
 * Records the foreground application once a second while OBS's replay buffer runs, and picks the
 * most frequent one to name a saved clip. When the buffer starts, the frontend event callback
 * sizes the process-wide ring from the profile's replay length and starts a one-second Qt timer
 * that feeds it. On stop, it halts the timer and sets capacity 0 so that late samples are dropped.
 * The timer must be destroyed at unload, before this module's code goes away.
 */
#include "obs_plugin/app_sampler.h"

#include "platform/active_app.h"

#include <obs-frontend-api.h>
#include <obs.h>
#ifndef _WIN32
#include <obs-nix-platform.h>
#endif
#include <util/config-file.h>

#include <QPointer>
#include <QTimer>

#include <cstring>
#include <unordered_map>

namespace fs = std::filesystem;

namespace vesk::obs_bridge {

namespace {

constexpr int kMinSamples = 8;
constexpr int kDefaultSeconds = 60;
constexpr int kSampleIntervalMs = 1000;

// Lives on OBS's UI thread, without parent; created on the first buffer start.
QPointer<QTimer> g_sampling_timer;

struct PathHash
{
    size_t operator()(const fs::path& p) const { return fs::hash_value(p); }
};

} // namespace

void AppSampleRing::reset(int seconds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    samples_.clear();
    // Example: a 5-second replay keeps 8 samples and a 60-second one keeps 60, so the ring spans
    // about the buffer's length.
    capacity_ = static_cast<std::size_t>(seconds > kMinSamples ? seconds : kMinSamples);
}

void AppSampleRing::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    samples_.clear();
    capacity_ = 0;
}

void AppSampleRing::add(const fs::path& exe)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Capacity 0 is the state clear() leaves, so a tick arriving after the buffer stopped adds
    // nothing.
    if (capacity_ == 0)
        return;
    samples_.push_back(exe);
    while (samples_.size() > capacity_)
        samples_.pop_front();
}

fs::path AppSampleRing::most_recorded(const std::function<fs::path()>& fallback)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The fallback runs while mutex_ is held, so it must not call back into this ring.
    if (samples_.empty())
        return fallback ? fallback() : fs::path();
    struct Seen
    {
        std::size_t count = 0;
        std::size_t last = 0; // index of the latest sample
    };
    // Example: samples A, B, A, B give A count 2 last 2 and B count 2 last 3, so B wins the tie.
    std::unordered_map<fs::path, Seen, PathHash> seen;
    for (std::size_t i = 0; i < samples_.size(); ++i) {
        Seen& s = seen[samples_[i]];
        ++s.count;
        s.last = i;
    }
    const fs::path* best = nullptr;
    Seen best_seen;
    for (const auto& [path, s] : seen) {
        if (!best || s.count > best_seen.count ||
            (s.count == best_seen.count && s.last > best_seen.last)) {
            best = &path;
            best_seen = s;
        }
    }
    // best is set on the first map entry, which exists because samples_ is not empty.
    return *best;
}

std::size_t AppSampleRing::capacity() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return capacity_;
}

std::size_t AppSampleRing::size() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_.size();
}

AppSampleRing& app_samples()
{
    static AppSampleRing ring;
    return ring;
}

int replay_buffer_seconds(config_t* profile)
{
    if (!profile)
        return kDefaultSeconds;
    // The Simple output mode keeps its own replay length; reading "AdvOut" there would
    // give whatever the advanced mode last held (20 by default).
    const char* mode = config_get_string(profile, "Output", "Mode");
    const bool simple = mode && std::strcmp(mode, "Simple") == 0;
    const int64_t seconds =
        config_get_int(profile, simple ? "SimpleOutput" : "AdvOut", "RecRBTime");
    // Values outside 1 to 86400 seconds, such as 0, fall back to 60.
    return (seconds < 1 || seconds > 24 * 3600) ? kDefaultSeconds : static_cast<int>(seconds);
}

void reset_app_samples(int seconds)
{
    app_samples().reset(seconds);
}

void clear_app_samples()
{
    app_samples().clear();
}

fs::path obs_active_app_path()
{
#ifdef _WIN32
    return platform::active_app_path(nullptr);
#else
    // 0 is the deprecated GLX value, also an X11 display.
    const int kind = static_cast<int>(obs_get_nix_platform());
    // Other windowing platforms, such as Wayland, return an empty path, which callers treat as no
    // sample.
    if (kind != 0 && kind != static_cast<int>(OBS_NIX_PLATFORM_X11_EGL))
        return {};
    return platform::active_app_path(obs_get_nix_platform_display());
#endif
}

void sample_active_app()
{
    const fs::path exe = obs_active_app_path();
    if (!exe.empty())
        app_samples().add(exe);
}

fs::path most_recorded_app()
{
    return app_samples().most_recorded(obs_active_app_path);
}

void on_replay_buffer_event(int event, void*)
{
    switch (event) {
    case OBS_FRONTEND_EVENT_REPLAY_BUFFER_STARTED: {
        // Each start reads the current profile, so a changed replay length applies from the next
        // start.
        reset_app_samples(replay_buffer_seconds(obs_frontend_get_profile_config()));
        // The timer is created once and reused by later starts.
        if (!g_sampling_timer) {
            g_sampling_timer = new QTimer();
            g_sampling_timer->setInterval(kSampleIntervalMs);
            QObject::connect(g_sampling_timer.data(), &QTimer::timeout, sample_active_app);
        }
        g_sampling_timer->start();
        break;
    }
    case OBS_FRONTEND_EVENT_REPLAY_BUFFER_STOPPED:
        if (g_sampling_timer)
            g_sampling_timer->stop();
        clear_app_samples();
        break;
    case OBS_FRONTEND_EVENT_EXIT:
        if (obs_frontend_replay_buffer_active()) {
            blog(LOG_INFO, "[vesk-clips-plugin] stopping replay buffer on exit");
            obs_frontend_replay_buffer_stop();
        }
        break;
    default:
        break;
    }
}

void destroy_sampling_timer()
{
    if (g_sampling_timer) {
        // Deleted now rather than later: after unload the event loop may never run
        // again, and the timer's connection points into this module.
        delete g_sampling_timer.data();
        g_sampling_timer = nullptr;
    }
}

} // namespace vesk::obs_bridge
