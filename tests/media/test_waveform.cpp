/*
 * Tests WaveformExtractor and its reduce_peaks function, which turns signed 16-bit little-endian
 * samples into per-bucket peak magnitudes scaled by 32768. start(path, buckets, callback) runs
 * ffmpeg in the background and calls the callback once with the peaks, or once with an empty
 * vector on failure; stop, a new start and destruction drop a pending result instead. Each test's
 * callback comes from recorder, which writes into a shared Result so the test can count the calls
 * and read the last peaks. Failures come from PATH swapped by PathOnly for a folder that is empty
 * or holds a broken ffmpeg script.
 */
#include "media/tools/waveform_extractor.h"
#include "model/paths.h"
#include "tests/media/tool_test_helpers.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

using namespace vesk::media;
using vesk::editor::to_path;

// Lets std::vector<float> serve as a QTest data column and be read with QFETCH.
Q_DECLARE_METATYPE(std::vector<float>)

namespace {

// Encodes each value as signed 16-bit little-endian, low byte first; for example -1000 becomes
// 0xFC18, written as 0x18 then 0xFC.
QByteArray s16le(const std::vector<int>& samples)
{
    QByteArray out;
    for (int s : samples) {
        const auto v = static_cast<uint16_t>(static_cast<int16_t>(s));
        out.append(static_cast<char>(v & 0xff));
        out.append(static_cast<char>(v >> 8));
    }
    return out;
}

// PATH holding only `dir` for its lifetime.
struct PathOnly : vesk::test::ScopedEnv
{
    // encodeName gives the folder in the local 8-bit encoding that PATH expects.
    explicit PathOnly(const QString& dir) : ScopedEnv("PATH", QFile::encodeName(dir)) {}
};

// The result of one extraction, or nothing while none arrived.
struct Result
{
    // Counts callback calls so tests can require exactly one or none.
    int calls = 0;
    std::vector<float> peaks;
};

// The lambda holds the shared_ptr by value, so the Result stays alive however late the callback
// runs; each call counts itself and replaces peaks.
WaveformExtractor::Callback recorder(const std::shared_ptr<Result>& r)
{
    return [r](std::vector<float> peaks) {
        ++r->calls;
        r->peaks = std::move(peaks);
    };
}

// Generous limit for one ffmpeg run.
constexpr int kWaitMs = 30000;

} // namespace

class TestWaveform : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QString clip;       // 3 s, sine at ffmpeg's default amplitude 1/8
    QString video_only; // no audio stream

private Q_SLOTS:
    // Both clips are made once; video_only is the no-audio-stream failure case further down.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        clip = dir.filePath(QStringLiteral("tone.mp4"));
        video_only = dir.filePath(QStringLiteral("silent.mp4"));
        QVERIFY(vesk::test::make_test_clip(clip, 3.0, 160, 120, 30.0, 60, 1));
        QVERIFY(vesk::test::make_test_clip(video_only, 1.0, 160, 120, 30.0, 60, 0));
    }

    // --- peak reduction --------------------------------------------------------------------

    void reduce_data()
    {
        QTest::addColumn<QByteArray>("samples");
        QTest::addColumn<int>("buckets");
        QTest::addColumn<std::vector<float>>("expected");

        // Magnitudes 400, 800, ... 32000 with alternating sign, so each bucket's expected peak
        // comes from one known sample.
        std::vector<int> eighty(80);
        for (int i = 0; i < 80; ++i)
            eighty[size_t(i)] = (i % 2 ? -1 : 1) * 400 * (i + 1);
        std::vector<float> first64(64);
        for (int i = 0; i < 64; ++i)
            first64[size_t(i)] = 400.0f * float(i + 1) / 32768.0f;
        // 80 samples over 64 buckets gives one sample per bucket (80/64 rounded down), so bucket 0
        // is 400/32768 ≈ 0.0122 and samples 64 to 79 are never read.
        QTest::newRow("80 samples in 64 buckets: last 16 ignored")
            << s16le(eighty) << 64 << first64;

        std::vector<float> ten(64, 0.0f);
        std::vector<int> ten_samples;
        // Fewer samples than buckets: the first ten buckets get one negative sample each, read as
        // its magnitude, and the other 54 stay 0.
        for (int i = 0; i < 10; ++i) {
            ten_samples.push_back(-1000 * (i + 1));
            ten[size_t(i)] = 1000.0f * float(i + 1) / 32768.0f;
        }
        QTest::newRow("10 samples in 64 buckets: the rest 0") << s16le(ten_samples) << 64 << ten;

        // The magnitude of -32768 is 32768, so full scale is exactly 1.0.
        QTest::newRow("-32768 is full scale")
            << s16le({-32768, -32768}) << 2 << std::vector<float>{1.0f, 1.0f};
        // Two samples per bucket: the first bucket takes 16384 over 8192, which gives 0.5; the
        // second takes |-200| over 100.
        QTest::newRow("largest magnitude of a run")
            << s16le({16384, -8192, 100, -200}) << 2 << std::vector<float>{0.5f, 200.0f / 32768};
        // Three bytes hold one whole sample; the odd last byte is dropped.
        QTest::newRow("last odd byte ignored")
            << s16le({32767}) + QByteArray(1, '\x7f') << 1 << std::vector<float>{32767.0f / 32768};
        // No input gives zero peaks of the requested count, and zero buckets gives an empty
        // vector.
        QTest::newRow("no samples") << QByteArray() << 3 << std::vector<float>{0, 0, 0};
        QTest::newRow("no buckets") << s16le({1, 2}) << 0 << std::vector<float>{};
    }
    void reduce()
    {
        QFETCH(QByteArray, samples);
        QFETCH(int, buckets);
        QFETCH(std::vector<float>, expected);
        // Exact float equality, which holds because the expected values use the same division by
        // 32768.
        QCOMPARE(reduce_peaks(samples, buckets), expected);
    }

    // --- extraction with the real ffmpeg ---------------------------------------------------

    void bucket_count_data()
    {
        QTest::addColumn<int>("wanted");
        QTest::addColumn<int>("got");
        // Asking for 10 buckets still yields 64.
        QTest::newRow("raised to 64") << 10 << 64;
        QTest::newRow("256") << 256 << 256;
    }
    void bucket_count()
    {
        QFETCH(int, wanted);
        QFETCH(int, got);
        WaveformExtractor ex;
        auto r = std::make_shared<Result>();
        ex.start(to_path(clip), wanted, recorder(r));
        QTRY_COMPARE_WITH_TIMEOUT(r->calls, 1, kWaitMs);
        QCOMPARE(int(r->peaks.size()), got);
        // A steady tone at amplitude 1/8: every bucket near 0.125 (AAC wobbles a little).
        const auto [lo, hi] = std::minmax_element(r->peaks.begin(), r->peaks.end());
        // The tone sits at 1/8, so every peak must fall between 0.09 and 0.16 around 0.125.
        QVERIFY2(*lo > 0.09f && *hi < 0.16f,
                 qPrintable(QStringLiteral("%1..%2").arg(*lo).arg(*hi)));
    }

    void awkward_paths_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("percent") << QStringLiteral("100% %d %1.mp4");
        // Passed as a bare relative name: the working folder is restored as soon as start returns,
        // well before the peaks arrive.
        QTest::newRow("colon and comma, relative") << QStringLiteral("5:30, take 2.mp4");
        QTest::newRow("non-ASCII and quotes") << QStringLiteral("Zoë \"録画\".mp4");
    }
    void awkward_paths()
    {
        QFETCH(QString, name);
        // QFile::copy fails when the target exists, so a copy left by an earlier run is removed
        // first.
        QFile::remove(dir.filePath(name));
        QVERIFY(QFile::copy(clip, dir.filePath(name)));
        WaveformExtractor ex;
        auto r = std::make_shared<Result>();
        {
            vesk::test::ScopedCurrentDir in_dir(dir.path());
            QVERIFY(in_dir.ok());
            ex.start(to_path(name), 64, recorder(r));
        }
        QTRY_COMPARE_WITH_TIMEOUT(r->calls, 1, kWaitMs);
        QCOMPARE(int(r->peaks.size()), 64);
        // The tone starts at once, so even the first bucket is loud.
        QVERIFY(r->peaks.front() > 0.05f);
    }

    void peaks_keep_the_source_time_data()
    {
        QTest::addColumn<double>("audio_delay");
        QTest::newRow("sound from the start") << 0.0;
        QTest::newRow("sound starting 1.3 s late") << 1.3;
    }
    void peaks_keep_the_source_time()
    {
        // Beeps at 2.5 s and 4.5 s of an 8 s source, in silence: the peaks show them
        // there, whenever the audio stream itself starts.
        QFETCH(double, audio_delay);
        const QString made = dir.filePath(QStringLiteral("beeps-made.mp4"));
        const QString source = dir.filePath(QStringLiteral("beeps.mp4"));
        // The -itsoffset value, with three decimals.
        const QString delay = QString::number(audio_delay, 'f', 3);
        // The sine lasts 8 minus the delay so that, once delayed, it ends at 8 s; everything is
        // muted except 2.5 to 2.6 s and 4.5 to 4.6 s, each shifted back by the delay. With 1.3 the
        // sine lasts 6.7 s and sounds at 1.2 and 3.2 s of its own time.
        const QString beeps =
            QStringLiteral("sine=f=1000:d=%1,volume=0:enable='not(between(t,%2,%3)+"
                           "between(t,%4,%5))'")
                .arg(QString::number(8.0 - audio_delay, 'f', 3),
                     QString::number(2.5 - audio_delay, 'f', 3),
                     QString::number(2.6 - audio_delay, 'f', 3),
                     QString::number(4.5 - audio_delay, 'f', 3),
                     QString::number(4.6 - audio_delay, 'f', 3));
        // First pass: 8 s of black video plus the beep audio.
        QCOMPARE(vesk::test::run_tool(QStringLiteral("ffmpeg"), {"-v",
                                                                 "error",
                                                                 "-y",
                                                                 "-f",
                                                                 "lavfi",
                                                                 "-i",
                                                                 "color=c=black:s=160x90:r=30:d=8",
                                                                 "-f",
                                                                 "lavfi",
                                                                 "-i",
                                                                 beeps,
                                                                 "-c:v",
                                                                 "libx264",
                                                                 "-preset",
                                                                 "ultrafast",
                                                                 "-pix_fmt",
                                                                 "yuv420p",
                                                                 "-c:a",
                                                                 "aac",
                                                                 made})
                     .exit_code,
                 0);
        // Second pass: video from the first input, audio from the second delayed by -itsoffset,
        // both stream-copied.
        QCOMPARE(vesk::test::run_tool(QStringLiteral("ffmpeg"),
                                      {"-v", "error", "-y", "-i", made, "-itsoffset", delay, "-i",
                                       made, "-map", "0:v", "-map", "1:a", "-c", "copy", source})
                     .exit_code,
                 0);
        WaveformExtractor ex;
        auto r = std::make_shared<Result>();
        ex.start(to_path(source), 256, recorder(r));
        QTRY_COMPARE_WITH_TIMEOUT(r->calls, 1, kWaitMs);
        QCOMPARE(int(r->peaks.size()), 256);
        // Each bucket covers 8 s / 256 = 31.25 ms.
        std::vector<double> loud;
        // Keeps each rising edge, a bucket above 0.05 after one at or below it, as a time: the
        // beep at 2.5 s lands in bucket 80, and 80 × 8 / 256 = 2.5.
        for (int i = 0; i < 256; ++i)
            if (r->peaks[static_cast<std::size_t>(i)] > 0.05f &&
                (i == 0 || r->peaks[static_cast<std::size_t>(i - 1)] <= 0.05f))
                loud.push_back(i * 8.0 / 256.0);
        QCOMPARE(int(loud.size()), 2);
        // The 0.07 tolerance is about two buckets of 31.25 ms.
        QVERIFY2(std::abs(loud[0] - 2.5) < 0.07, qPrintable(QString::number(loud[0])));
        QVERIFY2(std::abs(loud[1] - 4.5) < 0.07, qPrintable(QString::number(loud[1])));
    }

    void failures_deliver_empty_once_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("no audio stream") << QStringLiteral("silent.mp4");
        QTest::newRow("text file named .mp4") << QStringLiteral("notes.mp4");
        QTest::newRow("missing file") << QStringLiteral("missing.mp4");
    }
    void failures_deliver_empty_once()
    {
        QFETCH(QString, source);
        {
            // Rewritten for every row; only the text-file row reads it.
            QFile f(dir.filePath(QStringLiteral("notes.mp4")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("hello\n");
        }
        WaveformExtractor ex;
        auto r = std::make_shared<Result>();
        // Preset to non-empty so an empty result proves the callback replaced it.
        r->peaks = {1.0f};
        ex.start(to_path(dir.filePath(source)), 64, recorder(r));
        QTRY_COMPARE_WITH_TIMEOUT(r->calls, 1, kWaitMs);
        QVERIFY(r->peaks.empty());
        // A second call must not follow.
        QTest::qWait(100);
        QCOMPARE(r->calls, 1);
    }

    void missing_ffmpeg_calls_back_inside_start()
    {
        QTemporaryDir empty;
        PathOnly path(empty.path());
        WaveformExtractor ex;
        auto r = std::make_shared<Result>();
        r->peaks = {1.0f};
        ex.start(to_path(clip), 64, recorder(r));
        // With no ffmpeg on PATH the callback runs inside start, before the event loop turns.
        QCOMPARE(r->calls, 1);
        QVERIFY(r->peaks.empty());
    }

    void ffmpeg_that_cannot_start_still_calls_back()
    {
        // Found on PATH, but its interpreter does not exist: exec fails.
        QTemporaryDir bin;
        // write_script returns an empty path when it fails.
        QVERIFY(!vesk::test::write_script(bin.path(), QStringLiteral("ffmpeg"), QByteArray(),
                                          "#!/nonexistent/interpreter\n")
                     .isEmpty());
        PathOnly path(bin.path());
        WaveformExtractor ex;
        auto r = std::make_shared<Result>();
        r->peaks = {1.0f};
        ex.start(to_path(clip), 64, recorder(r));
        // The failed launch is only seen after start, so the wait polls.
        QTRY_COMPARE_WITH_TIMEOUT(r->calls, 1, kWaitMs);
        QVERIFY(r->peaks.empty());
    }

    void restart_drops_the_earlier_extraction()
    {
        WaveformExtractor ex;
        auto first = std::make_shared<Result>();
        auto second = std::make_shared<Result>();
        ex.start(to_path(clip), 64, recorder(first));
        // The second start comes before the first has delivered; only the 128-bucket extraction
        // may call back.
        ex.start(to_path(clip), 128, recorder(second));
        QTRY_COMPARE_WITH_TIMEOUT(second->calls, 1, kWaitMs);
        QCOMPARE(int(second->peaks.size()), 128);
        QTest::qWait(200);
        // The first callback stays silent even after the extra wait.
        QCOMPARE(first->calls, 0);
    }

    void stop_delivers_nothing()
    {
        WaveformExtractor ex;
        auto r = std::make_shared<Result>();
        ex.start(to_path(clip), 64, recorder(r));
        // Stopped right after start: nothing may arrive within half a second.
        ex.stop();
        QTest::qWait(500);
        QCOMPARE(r->calls, 0);
        // Reusable afterwards.
        ex.start(to_path(clip), 64, recorder(r));
        QTRY_COMPARE_WITH_TIMEOUT(r->calls, 1, kWaitMs);
        QCOMPARE(int(r->peaks.size()), 64);
    }

    void destroying_a_running_extractor_delivers_nothing()
    {
        auto r = std::make_shared<Result>();
        {
            WaveformExtractor ex;
            // The extractor is destroyed at the end of this block while ffmpeg still runs.
            ex.start(to_path(clip), 64, recorder(r));
        }
        QTest::qWait(300);
        QCOMPARE(r->calls, 0);
    }

    void callback_may_delete_the_extractor()
    {
        // As the project bin does once the peaks have arrived.
        QPointer<WaveformExtractor> ex = new WaveformExtractor;
        int size = -1;
        WaveformExtractor* raw = ex.data();
        // The callback deletes the extractor from inside its own call, which the extractor must
        // survive.
        ex->start(to_path(clip), 64, [&size, raw](std::vector<float> peaks) {
            size = int(peaks.size());
            delete raw;
        });
        QTRY_COMPARE_WITH_TIMEOUT(size, 64, kWaitMs);
        // QPointer turns null once the extractor is deleted.
        QVERIFY(ex.isNull());
        QTest::qWait(100); // the finished process is deleted later without its owner
    }
};

// The moc include is needed because the Q_OBJECT class is declared in this .cpp file.
VESK_TEST_MAIN(TestWaveform)
#include "test_waveform.moc"
