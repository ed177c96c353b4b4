#include "media/tools/waveform_extractor.h"

#include "media/tools/ffmpeg_locator.h"
#include "media/tools/tool_path.h"
#include "platform/parent_bound_process.h"

#include <QProcess>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace fs = std::filesystem;

namespace vesk::media {

namespace {

constexpr int kStopWaitMs = 500;

// Detaches a finished or killed process from its owner before deleting it later: the
// owner may be deleted by a callback while the process is still inside its own signal.
void dispose(QProcess* proc)
{
    proc->setParent(nullptr);
    proc->deleteLater();
}

} // namespace

std::vector<float> reduce_peaks(const QByteArray& s16le_samples, int buckets)
{
    if (buckets <= 0)
        return {};
    std::vector<float> peaks(static_cast<size_t>(buckets), 0.0f);
    const auto* bytes = reinterpret_cast<const unsigned char*>(s16le_samples.constData());
    const qsizetype n = s16le_samples.size() / 2;
    const qsizetype per = std::max<qsizetype>(1, n / buckets);
    for (qsizetype i = 0; i < buckets; ++i) {
        const qsizetype begin = i * per;
        const qsizetype end = std::min(begin + per, n);
        int peak = 0; // magnitude, up to 32768
        for (qsizetype s = begin; s < end; ++s) {
            const auto sample = static_cast<int16_t>(static_cast<uint16_t>(
                bytes[2 * s] | (static_cast<uint16_t>(bytes[2 * s + 1]) << 8)));
            const int magnitude = sample < 0 ? -static_cast<int>(sample) : sample;
            peak = std::max(peak, magnitude);
        }
        peaks[static_cast<size_t>(i)] = static_cast<float>(peak) / 32768.0f;
    }
    return peaks;
}

WaveformExtractor::WaveformExtractor(QObject* parent) : QObject(parent) {}

WaveformExtractor::~WaveformExtractor()
{
    stop();
}

void WaveformExtractor::start(const fs::path& source, int wanted_buckets, Callback cb)
{
    stop();
    buckets = std::max(wanted_buckets, kMinBuckets);
    callback = std::move(cb);

    const QString ffmpeg = find_ffmpeg();
    if (ffmpeg.isEmpty()) {
        Callback done = std::move(callback);
        callback = nullptr;
        if (done)
            done({});
        return;
    }

    // Bound to this program: it never outlives the editor (or OBS) that started it.
    process = new platform::ParentBoundProcess(this);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setStandardErrorFile(QProcess::nullDevice());
    QProcess* proc = process;
    connect(proc, &QProcess::readyReadStandardOutput, this,
            [this, proc] { buffer.append(proc->readAllStandardOutput()); });
    connect(proc, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this](int code, QProcess::ExitStatus status) {
                compute_peaks(status == QProcess::NormalExit ? code : -1);
            });
    // A found ffmpeg that cannot be started never finishes: deliver the empty result so
    // a caller waiting for its peaks is not left waiting.
    connect(proc, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            compute_peaks(-1);
    });
    // tool_file_arg: a relative "5:30.mp4" is the local file, "-" is not standard input.
    proc->start(ffmpeg,
                {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-i"),
                 tool_file_arg(source), QStringLiteral("-vn"),
                 // Sound that starts after the picture (a late audio encoder) keeps its
                 // place: the gap before it becomes silence, so the peaks line up with
                 // the source's time from its start.
                 QStringLiteral("-af"), QStringLiteral("aresample=8000:async=1:first_pts=0"),
                 QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"),
                 QStringLiteral("8000"), QStringLiteral("-f"), QStringLiteral("s16le"),
                 QStringLiteral("-")},
                QIODevice::ReadWrite);
}

void WaveformExtractor::stop()
{
    if (process) {
        QProcess* proc = std::exchange(process, nullptr);
        disconnect(proc, nullptr, this, nullptr);
        if (proc->state() != QProcess::NotRunning) {
            proc->kill();
            proc->waitForFinished(kStopWaitMs);
        }
        // Still a child: destroying the extractor deletes it at once.
        proc->deleteLater();
    }
    callback = nullptr;
    buffer.clear();
}

void WaveformExtractor::compute_peaks(int exit_code)
{
    if (!process)
        return;
    QProcess* proc = std::exchange(process, nullptr);
    disconnect(proc, nullptr, this, nullptr);
    if (exit_code == 0)
        buffer.append(proc->readAllStandardOutput());
    std::vector<float> peaks;
    if (exit_code == 0 && !buffer.isEmpty())
        peaks = reduce_peaks(buffer, buckets);

    Callback done = std::move(callback);
    callback = nullptr;
    buffer.clear();
    dispose(proc);
    // Last: the callback may delete this extractor.
    if (done)
        done(std::move(peaks));
}

} // namespace vesk::media
