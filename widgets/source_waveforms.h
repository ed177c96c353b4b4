#pragma once
// Waveform peaks per source file, for every clip whatever way it came into the project
// (imported, dropped, opened from the command line or the bin, loaded from a project
// file, put back by an undo). The project file does not keep peaks, and undo steps keep
// the clip as it was when they were made, so clips without peaks turn up all the time:
// each source is extracted once, a few sources at a time, and its peaks are kept for
// the clips that come later.

#include <QObject>

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vesk::media {
class WaveformExtractor;
}

namespace vesk::editor {

class SourceWaveforms : public QObject
{
public:
    // Peaks per source, as the timeline draws them.
    static constexpr int kBuckets = 256;
    // Extractions that run at once; the others wait their turn.
    static constexpr int kMaxRunning = 2;

    explicit SourceWaveforms(QObject* parent = nullptr);

    // The peaks of `source` once its extraction has ended (empty when it has no audio or
    // could not be read; at once for a file that does not exist). Null before: the first
    // ask queues the extraction.
    const std::vector<float>* peaks(const std::filesystem::path& source);

    // Queues the extraction of `source` unless its peaks are known or on their way.
    void request(const std::filesystem::path& source) { peaks(source); }

    // True once some source's extraction gave peaks: until then a clip without peaks has
    // nothing to take from a known source.
    bool any_sound() const { return sound; }

    // Called with the source whenever an extraction has ended and its peaks are known.
    std::function<void(const std::filesystem::path&)> on_ready;

private:
    struct Entry
    {
        bool ready = false;
        std::vector<float> peaks;
    };

    void start_next();
    void finish(const std::filesystem::path& source, std::vector<float> peaks,
                media::WaveformExtractor* extractor);

    // Every source asked for, keyed by its native path text.
    std::unordered_map<std::string, Entry> sources;
    std::deque<std::filesystem::path> queue;
    int running = 0;
    bool sound = false;
};

} // namespace vesk::editor
