#pragma once
// Which application was in the foreground while the replay buffer filled: one sample
// a second, as many as the buffer holds seconds (at least 8).

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>

struct config_data;

namespace vesk::obs_bridge {

class AppSampleRing
{
public:
    // Clears the samples and keeps at most max(seconds, 8) from now on.
    void reset(int seconds);
    // Clears the samples and stops keeping any.
    void clear();
    // Appends one sample, dropping the oldest beyond the capacity; nothing while the
    // capacity is 0.
    void add(const std::filesystem::path& exe);
    // The most frequent sample; a tie goes to the one sampled most recently. Without
    // samples, `fallback`'s answer (asked under the ring's lock).
    std::filesystem::path most_recorded(const std::function<std::filesystem::path()>& fallback);

    std::size_t capacity() const;
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::filesystem::path> samples_; // oldest first
    std::size_t capacity_ = 0;
};

// The one process-wide ring.
AppSampleRing& app_samples();

// The replay buffer's length in seconds from a profile: "SimpleOutput" when the
// profile's output mode is "Simple", else "AdvOut"; 60 without a profile or for a
// value below 1.
int replay_buffer_seconds(config_data* profile);

void reset_app_samples(int seconds);
void clear_app_samples();
// Takes one sample of the foreground application (none when it cannot be read).
void sample_active_app();
// The most frequent sampled application, else the one in the foreground now.
std::filesystem::path most_recorded_app();
// The foreground application on OBS's own X display; empty on Wayland or without one.
std::filesystem::path obs_active_app_path();

// Frontend event callback: starts sampling when the replay buffer starts (19), stops
// it when the buffer stops (21), and stops a running buffer when OBS exits (17).
void on_replay_buffer_event(int event, void* data);
// Stops and deletes the sampling timer (unload): no timer of ours outlives the module.
void destroy_sampling_timer();

} // namespace vesk::obs_bridge
