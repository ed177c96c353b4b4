#pragma once
// Peak bars of a source's audio for the timeline: ffmpeg decodes the audio to mono
// 16-bit samples at 8000 Hz, and when it ends the samples are reduced to a fixed number
// of peaks in [0, 1], handed once to a callback.

#include <QByteArray>
#include <QObject>

#include <filesystem>
#include <functional>
#include <vector>

class QProcess;

namespace vesk::media {

// Splits signed 16-bit little-endian mono samples into `buckets` equal runs of
// n / buckets samples (at least 1) and gives each run's largest magnitude / 32768.
// Runs past the end are 0; samples after the last full run are not looked at; a last
// odd byte is ignored. Exactly `buckets` values (none when buckets <= 0).
std::vector<float> reduce_peaks(const QByteArray& s16le_samples, int buckets);

class WaveformExtractor : public QObject
{
    Q_OBJECT
public:
    using Callback = std::function<void(std::vector<float>)>;

    // The fewest peaks an extraction produces.
    static constexpr int kMinBuckets = 64;

    explicit WaveformExtractor(QObject* parent = nullptr);
    ~WaveformExtractor() override;

    // Ends any earlier extraction (its callback is never called), then decodes `source`.
    // The callback gets max(buckets, 64) peaks, or an empty vector when ffmpeg is missing
    // (called before start returns), cannot be started, fails or yields no audio.
    void start(const std::filesystem::path& source, int buckets, Callback callback);

    // Ends the extraction without delivering a result.
    void stop();

private:
    void compute_peaks(int exit_code);

    QProcess* process = nullptr;
    Callback callback;
    int buckets = kMinBuckets;
    QByteArray buffer;
};

} // namespace vesk::media
