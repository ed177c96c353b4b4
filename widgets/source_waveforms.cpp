#include "widgets/source_waveforms.h"

#include "media/tools/waveform_extractor.h"

#include <system_error>
#include <utility>

namespace vesk::editor {

namespace fs = std::filesystem;

SourceWaveforms::SourceWaveforms(QObject* parent) : QObject(parent) {}

const std::vector<float>* SourceWaveforms::peaks(const fs::path& source)
{
    if (source.empty())
        return nullptr;
    const auto [it, added] = sources.try_emplace(source.native());
    Entry& entry = it->second;
    if (added) {
        // A missing file has no sound to show: no ffmpeg is started for it.
        std::error_code ec;
        if (!fs::is_regular_file(source, ec)) {
            entry.ready = true;
            return &entry.peaks;
        }
        queue.push_back(source);
        start_next();
        return nullptr;
    }
    return entry.ready ? &entry.peaks : nullptr;
}

void SourceWaveforms::start_next()
{
    while (running < kMaxRunning && !queue.empty()) {
        const fs::path source = std::move(queue.front());
        queue.pop_front();
        ++running;
        auto* extractor = new media::WaveformExtractor(this);
        // Delivered from the event loop: the callback may run inside start (no ffmpeg),
        // and the extractor is deleted only after its callback has returned.
        extractor->start(source, kBuckets, [this, source, extractor](std::vector<float> peaks) {
            QMetaObject::invokeMethod(
                this,
                [this, source, extractor, peaks = std::move(peaks)]() mutable {
                    finish(source, std::move(peaks), extractor);
                },
                Qt::QueuedConnection);
        });
    }
}

void SourceWaveforms::finish(const fs::path& source, std::vector<float> peaks,
                             media::WaveformExtractor* extractor)
{
    extractor->deleteLater();
    --running;
    Entry& entry = sources[source.native()];
    entry.ready = true;
    entry.peaks = std::move(peaks);
    sound = sound || !entry.peaks.empty();
    if (on_ready)
        on_ready(source);
    start_next();
}

} // namespace vesk::editor
