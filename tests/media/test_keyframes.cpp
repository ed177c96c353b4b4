/*
 * Tests the keyframe scanner from end to end. It covers parsing ffprobe's listing into sorted
 * times, picking the nearest keyframe, naming and placing cache files, reading and writing them,
 * and scanning real clips made with ffmpeg. init removes the cache folder before each test, so a
 * cache file exists only if that test's own scans or writes made it. Several tests run a scan and
 * then empty PATH or point it at a scripted ffprobe. A result that still appears must then come
 * from the cache, and a failure must have left no cache behind.
 */
#include "media/tools/keyframe_cache.h"
#include "media/tools/keyframe_scan.h"
#include "model/paths.h"
#include "tests/media/tool_test_helpers.h"
#include "tests/support/planted_files.h"
#include "tests/support/test_env.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <vector>

namespace fs = std::filesystem;
using namespace vesk::media;
using vesk::editor::to_path;
using vesk::editor::to_qstring;

// Needed so std::vector<double> can be a test data column.
Q_DECLARE_METATYPE(std::vector<double>)

namespace {

// Empties PATH for its lifetime, so no ffmpeg or ffprobe can be found.
struct NoToolsOnPath : vesk::test::ScopedEnv
{
    NoToolsOnPath() : ScopedEnv("PATH", QByteArray()) {}
};

// Moves a file's modification time by ms from its current value. Returns false if the file cannot
// be opened read-write or if setFileTime, which works on an open file, fails.
bool shift_mtime(const QString& path, qint64 ms)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    const QDateTime t = QFileInfo(path).lastModified();
    return f.setFileTime(t.addMSecs(ms), QFileDevice::FileModificationTime);
}

// Returns an empty object when the file cannot be opened or its text is not a JSON object, so
// later lookups yield default values.
QJsonObject read_json(const fs::path& file)
{
    QFile f(to_qstring(file));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// A 5 s clip at 30 fps with a keyframe every 60 frames has keyframes at 0, 2 and 4 s.
const std::vector<double> kGop60At30{0.0, 2.0, 4.0};

} // namespace

class TestKeyframes : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    QString clip; // 5 s, 30 fps, a keyframe every 60 frames

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        clip = dir.filePath(QStringLiteral("gop60.mp4"));
        // The clip is made once for all tests, and every scan of it below expects kGop60At30.
        QVERIFY(vesk::test::make_test_clip(clip, 5.0, 320, 240, 30.0, 60, 1));
    }

    // Runs before each test, so a cache left by an earlier test cannot satisfy a later one.
    void init() { fs::remove_all(keyframe_cache_dir()); }

    // --- parsing ffprobe's output ------------------------------------------------------

    void parse_lines_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<std::vector<double>>("expected");
        // Only the first comma-separated field of each line is read, trimmed of spaces and CR.
        // Lines that are not finite numbers, such as N/A, nan and inf, are skipped. The result is
        // sorted ascending and duplicates are kept.
        QTest::newRow("unsorted") << QByteArray("4.004000\n0.000000\n2.002000\n")
                                  << std::vector<double>{0.0, 2.002, 4.004};
        QTest::newRow("SEI side data and blank lines")
            << QByteArray("0.000000,H.26[45] User Data Unregistered SEI message\n\n2.000000\n"
                          "\n4.000000\n")
            << std::vector<double>{0.0, 2.0, 4.0};
        QTest::newRow("not numbers skipped")
            << QByteArray("N/A\n1.5\nH.26[45] User Data Unregistered SEI message\nnan\ninf\n")
            << std::vector<double>{1.5};
        QTest::newRow("CRLF and blanks around")
            << QByteArray("  3.5 \r\n 1.25 , x\r\n") << std::vector<double>{1.25, 3.5};
        QTest::newRow("duplicates stay")
            << QByteArray("2\n2\n0\n") << std::vector<double>{0.0, 2.0, 2.0};
        QTest::newRow("empty") << QByteArray() << std::vector<double>{};
        QTest::newRow("no trailing newline") << QByteArray("0.5") << std::vector<double>{0.5};
    }
    void parse_lines()
    {
        QFETCH(QByteArray, output);
        QFETCH(std::vector<double>, expected);
        QCOMPARE(parse_keyframe_times(output), expected);
    }

    // --- nearest keyframe ------------------------------------------------------------------

    void nearest_data()
    {
        QTest::addColumn<double>("t");
        QTest::addColumn<bool>("previous_only");
        QTest::addColumn<double>("expected");
        // Without previous_only the closest keyframe wins, and a tie picks the earlier one: 3.0 is
        // 1 from both 2 and 4, so it gives 2.
        QTest::newRow("2.9 -> 2") << 2.9 << false << 2.0;
        QTest::newRow("tie goes earlier") << 3.0 << false << 2.0;
        QTest::newRow("3.1 -> 4") << 3.1 << false << 4.0;
        // With previous_only the answer lies strictly before t, so the exact keyframe 4 gives 2.
        // At the first keyframe nothing lies earlier, and 0 is returned.
        QTest::newRow("exact keyframe, previous only") << 4.0 << true << 2.0;
        QTest::newRow("between, previous only") << 3.9 << true << 2.0;
        // Outside the list the first or the last keyframe is returned.
        QTest::newRow("before first") << -1.0 << false << 0.0;
        QTest::newRow("first, previous only") << 0.0 << true << 0.0;
        QTest::newRow("after last") << 9.0 << false << 4.0;
        QTest::newRow("after last, previous only") << 9.0 << true << 4.0;
    }
    void nearest()
    {
        QFETCH(double, t);
        QFETCH(bool, previous_only);
        QFETCH(double, expected);
        QCOMPARE(nearest_keyframe({0.0, 2.0, 4.0}, t, previous_only), expected);
    }

    // With no keyframes the requested time comes back unchanged.
    void nearest_in_empty_list_is_t() { QCOMPARE(nearest_keyframe({}, 7.25, false), 7.25); }

    // --- cache file names ----------------------------------------------------------------

    void cache_name_shape()
    {
        const fs::path src = "/clips/Intro.final.mp4";
        const QByteArray key = keyframe_cache_key(src);
        QCOMPARE(key, QByteArray("/clips/Intro.final.mp4"));
        // The file name is the stem up to the last dot, an underscore, the first 16 hex digits of
        // the key's SHA-1, and .kf.json. The hash keeps sources with the same name apart.
        const QByteArray hex =
            QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(16);
        QCOMPARE(to_qstring(keyframe_cache_file_name(src, key)),
                 QStringLiteral("Intro.final_") + QString::fromLatin1(hex) + ".kf.json");
        QCOMPARE(keyframe_cache_file(src),
                 keyframe_cache_dir() / keyframe_cache_file_name(src, key));
        // init removed this folder, so one of the calls above has created it again.
        QVERIFY(fs::is_directory(keyframe_cache_dir()));
        QCOMPARE(keyframe_cache_dir(), vesk::editor::app_data_dir() / "kf_cache");
    }

    void cache_key_is_the_absolute_path()
    {
        QByteArray key;
        {
            vesk::test::ScopedCurrentDir in_dir(dir.path());
            QVERIFY(in_dir.ok());
            // The relative path is resolved against the current folder set by ScopedCurrentDir,
            // and the key is the result in local file-name encoding.
            key = keyframe_cache_key("sub/a.mp4");
        }
        QCOMPARE(key, QFile::encodeName(dir.path() + QStringLiteral("/sub/a.mp4")));
    }

    void different_sources_get_different_files_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        // Each pair must map to distinct cache files even when the stems match, which relies on
        // the path hash.
        QTest::newRow("same name, other folder") << "/x/clip.mp4"
                                                 << "/y/clip.mp4";
        QTest::newRow("moved by rename") << "/x/clip.mp4"
                                         << "/x/clip2.mp4";
#ifndef _WIN32
        // Case-sensitive file system: these are two files.
        QTest::newRow("differ in case") << "/x/Clip.mp4"
                                        << "/x/clip.mp4";
        QTest::newRow("non-ASCII case") << "/x/ÉTÉ.mp4"
                                        << "/x/été.mp4";
#endif
    }
    void different_sources_get_different_files()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QVERIFY(keyframe_cache_file(to_path(a)) != keyframe_cache_file(to_path(b)));
    }

    void percent_in_stem_is_kept()
    {
        const fs::path src = to_path(QStringLiteral("/x/100%1 %2 %d.mp4"));
        // The percent signs in the stem appear literally and are not substituted as placeholders.
        QVERIFY(to_qstring(keyframe_cache_file(src).filename())
                    .startsWith(QStringLiteral("100%1 %2 %d_")));
    }

    // --- cache files on disk -------------------------------------------------------------

    void cache_round_trip_and_format()
    {
        const fs::path src = to_path(clip);
        save_keyframe_cache(src, {0.0, 2.5, 4.25});
        const QJsonObject obj = read_json(keyframe_cache_file(src));
        // The list is stored under keyframes, and the source's modification time in seconds, with
        // millisecond precision, under source_mtime.
        QCOMPARE(obj.value("keyframes").toArray(), (QJsonArray{0.0, 2.5, 4.25}));
        const double mtime = QFileInfo(clip).lastModified().toMSecsSinceEpoch() / 1000.0;
        QCOMPARE(obj.value("source_mtime").toDouble(), mtime);

        // The 99.0 must be gone after loading, so a hit replaces the list rather than appending to
        // it.
        std::vector<double> list{99.0};
        QVERIFY(load_keyframe_cache(src, list));
        QCOMPARE(list, (std::vector<double>{0.0, 2.5, 4.25}));
    }

    void cache_contents_read_leniently_data()
    {
        QTest::addColumn<QByteArray>("json"); // "%M" stands for the source's mtime
        QTest::addColumn<bool>("hit");
        QTest::addColumn<std::vector<double>>("expected");
        // A missing list reads as an empty hit and a non-number element reads as 0. A missing
        // mtime, a non-object, cut-off text or an oversized file is a miss.
        QTest::newRow("missing keyframes is an empty hit")
            << QByteArray("{\"source_mtime\":%M}") << true << std::vector<double>{};
        QTest::newRow("non-number element reads 0")
            << QByteArray("{\"source_mtime\":%M,\"keyframes\":[1,\"x\",3]}") << true
            << std::vector<double>{1.0, 0.0, 3.0};
        QTest::newRow("missing mtime is stale")
            << QByteArray("{\"keyframes\":[1]}") << false << std::vector<double>{};
        QTest::newRow("not an object") << QByteArray("[1,2]") << false << std::vector<double>{};
        QTest::newRow("torn file")
            << QByteArray("{\"source_mtime\":%M,\"keyf") << false << std::vector<double>{};
        // A valid cache, but larger than any list of keyframes: not read into memory.
        QByteArray huge = "{\"source_mtime\":%M,\"keyframes\":[0";
        // Adds a 13-byte element until the text reaches 20 MiB.
        while (huge.size() < 20 * 1024 * 1024)
            huge += ",1234.5678901";
        QTest::newRow("20 MB") << huge + "]}" << false << std::vector<double>{};
    }
    void cache_contents_read_leniently()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, hit);
        QFETCH(std::vector<double>, expected);
        const fs::path src = to_path(clip);
        const double mtime = QFileInfo(clip).lastModified().toMSecsSinceEpoch() / 1000.0;
        // The mtime is written with three decimals, like a real cache, so each row differs from a
        // real cache only where intended.
        json.replace("%M", QByteArray::number(mtime, 'f', 3));
        QFile f(to_qstring(keyframe_cache_file(src)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(json);
        f.close();
        std::vector<double> list;
        QCOMPARE(load_keyframe_cache(src, list), hit);
        // The list is checked only on a hit.
        if (hit)
            QCOMPARE(list, expected);
    }

    // Something planted at the cache file's path: the scan neither waits on it (a FIFO
    // held a pool thread, and the editor's exit with it, for good) nor writes through a
    // link; the list is scanned anew and cached in the link's place.
    void planted_entries_at_the_cache_path_data()
    {
        QTest::addColumn<vesk::test::Plant>("plant");
        for (const auto plant : {vesk::test::Plant::LinkToFile, vesk::test::Plant::DanglingLink,
                                 vesk::test::Plant::Fifo, vesk::test::Plant::Folder})
            QTest::newRow(vesk::test::plant_name(plant)) << plant;
    }
    void planted_entries_at_the_cache_path()
    {
        QFETCH(vesk::test::Plant, plant);
        const fs::path src = to_path(clip);
        // The link plants point at the path outside in the temporary folder, which
        // verify_target_untouched then checks.
        const auto planted =
            vesk::test::plant_at(keyframe_cache_file(src), plant, to_path(dir.filePath("outside")));
        bool hung = false;
        const std::vector<double> list = vesk::test::call_without_hanging(
            planted, [&] { return scan_keyframes(src); }, &hung);
        QVERIFY2(!hung, "the scan waited on what was planted");
        QCOMPARE(list, kGop60At30);
        vesk::test::verify_target_untouched(planted);
        vesk::test::verify_link_replaced(planted);
        std::vector<double> cached;
        // Only a link is replaced by a real cache file. For a FIFO or a folder, loading still
        // misses.
        const bool replaced =
            plant == vesk::test::Plant::LinkToFile || plant == vesk::test::Plant::DanglingLink;
        QCOMPARE(load_keyframe_cache(src, cached), replaced);
        std::error_code ec;
        // Errors are ignored through ec.
        fs::remove_all(planted.path, ec);
    }

    // --- scanning real files ---------------------------------------------------------------

    void scan_finds_gop_keyframes_and_caches_them()
    {
        const fs::path src = to_path(clip);
        QCOMPARE(scan_keyframes(src), kGop60At30);
        const QJsonObject obj = read_json(keyframe_cache_file(src));
        // The scan writes the cache as a side effect.
        QCOMPARE(obj.value("keyframes").toArray(), (QJsonArray{0.0, 2.0, 4.0}));
    }

    void second_scan_runs_no_process()
    {
        const fs::path src = to_path(clip);
        QCOMPARE(scan_keyframes(src), kGop60At30);
        // With PATH emptied, a correct answer can come only from the cache written by the first
        // scan.
        NoToolsOnPath no_tools;
        QCOMPARE(scan_keyframes(src), kGop60At30);
    }

    void mtime_change_makes_cache_stale_data()
    {
        QTest::addColumn<qint64>("shift_ms");
        QTest::addColumn<bool>("still_cached");
        // A shift of 0.4 s still matches the stored time, while 0.6 s back or 2 s forward does
        // not.
        QTest::newRow("+2 s") << qint64(2000) << false;
        QTest::newRow("-0.6 s") << qint64(-600) << false;
        QTest::newRow("+0.4 s") << qint64(400) << true;
    }
    void mtime_change_makes_cache_stale()
    {
        QFETCH(qint64, shift_ms);
        QFETCH(bool, still_cached);
        const QString copy = dir.filePath(QStringLiteral("touched.mp4"));
        // QFile::copy does not overwrite, so the copy left by the previous row is removed first.
        QFile::remove(copy);
        QVERIFY(QFile::copy(clip, copy));
        const fs::path src = to_path(copy);
        QCOMPARE(scan_keyframes(src), kGop60At30);
        QVERIFY(shift_mtime(copy, shift_ms));
        {
            NoToolsOnPath no_tools; // a stale cache can only be answered by ffprobe
            QCOMPARE(scan_keyframes(src).empty(), !still_cached);
        }
        if (still_cached)
            return;
        // With ffprobe back, the scan runs again and rewrites the cache for the new time.
        QCOMPARE(scan_keyframes(src), kGop60At30);
        const double mtime = QFileInfo(copy).lastModified().toMSecsSinceEpoch() / 1000.0;
        // The rewritten cache records the shifted time.
        QCOMPARE(read_json(keyframe_cache_file(src)).value("source_mtime").toDouble(), mtime);
    }

    void awkward_paths_scan_and_cache_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("percent") << QStringLiteral("100% %d %1 clip.mp4");
        QTest::newRow("colon and comma") << QStringLiteral("5:30, round 2.mp4");
        QTest::newRow("quotes") << QStringLiteral("it's \"the\" clip.mp4");
        QTest::newRow("non-ASCII") << QStringLiteral("Видео Zoë 録画.mp4");
        QTest::newRow("dash") << QStringLiteral("-");
    }
    void awkward_paths_scan_and_cache()
    {
        QFETCH(QString, name);
        const QString copy = dir.filePath(name);
        QFile::remove(copy);
        QVERIFY(QFile::copy(clip, copy));
        // Relative to the current folder: "5:30, …" must not be read as a URL, nor "-" as
        // standard input.
        std::vector<double> first, second;
        {
            vesk::test::ScopedCurrentDir in_dir(dir.path());
            QVERIFY(in_dir.ok());
            // The first scan writes the cache under the awkward name. The second scan runs with no
            // tools, so its result shows the cache can be found again.
            first = scan_keyframes(to_path(name));
            NoToolsOnPath no_tools;
            second = scan_keyframes(to_path(name));
        }
        QCOMPARE(first, kGop60At30);
        QCOMPARE(second, kGop60At30);
    }

    void failures_give_empty_list_and_no_cache_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("text file named .mp4") << "notes.mp4" << QByteArray("not a video\n");
        QTest::newRow("missing file") << "missing.mp4" << QByteArray();
    }
    void failures_give_empty_list_and_no_cache()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        const QString path = dir.filePath(name);
        // The missing-file row writes nothing, so that path does not exist.
        if (!content.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        QVERIFY(scan_keyframes(to_path(path)).empty());
        // A failed scan is not cached, so a later scan gets another try.
        QVERIFY(!fs::exists(keyframe_cache_file(to_path(path))));
    }

    // A scan killed at its limit (a busy machine) is told from a failed one, and its empty
    // list is not cached as the source's: the next scan runs ffprobe and finds the times.
    void a_scan_out_of_time_is_told_and_not_cached_data()
    {
        QTest::addColumn<QByteArray>("ffprobe");
        QTest::addColumn<int>("limit_ms");
        QTest::addColumn<bool>("timed_out");
        // Each row's script is installed as ffprobe. Two rows sleep past a 1000 ms limit, and one
        // prints a line and exits with status 1 within the normal limit.
        QTest::newRow("hangs") << QByteArray("exec /bin/sleep 60\n") << 1000 << true;
        QTest::newRow("hangs after a line")
            << QByteArray("echo 0.000000\nexec /bin/sleep 60\n") << 1000 << true;
        QTest::newRow("fails") << QByteArray("echo 0.000000; exit 1\n") << kKeyframeScanLimitMs
                               << false;
    }
    void a_scan_out_of_time_is_told_and_not_cached()
    {
        QFETCH(QByteArray, ffprobe);
        QFETCH(int, limit_ms);
        QFETCH(bool, timed_out);
        const QString copy =
            dir.filePath(QStringLiteral("slow %1.mp4").arg(QTest::currentDataTag()));
        QVERIFY(QFile::copy(clip, copy));
        const QString bin = dir.filePath(QStringLiteral("bin-%1").arg(QTest::currentDataTag()));
        QVERIFY(!vesk::test::write_script(bin, QStringLiteral("ffprobe"), ffprobe).isEmpty());
        {
            // For this block PATH holds only the script's folder, so the scan runs the script.
            vesk::test::ScopedEnv path("PATH", bin.toUtf8());
            const KeyframeScan scan = scan_keyframes_once(to_path(copy), limit_ms);
            QCOMPARE(scan.timed_out, timed_out);
            // Output printed before a timeout or a failing exit is discarded and not returned as
            // times.
            QVERIFY(scan.times.empty());
        }
        QVERIFY(!fs::exists(keyframe_cache_file(to_path(copy))));
        // The real ffprobe is back on PATH, and the scan succeeds, which it could not if the empty
        // result had been cached.
        QCOMPARE(scan_keyframes(to_path(copy)), kGop60At30);
    }

    void no_ffprobe_gives_empty_list_and_no_cache()
    {
        NoToolsOnPath no_tools;
        // A missing tool leaves no cache, so the clip is scanned again once ffprobe is available.
        QVERIFY(scan_keyframes(to_path(clip)).empty());
        QVERIFY(!fs::exists(keyframe_cache_file(to_path(clip))));
    }

    void audio_only_source_is_cached_as_empty()
    {
        // An audio-only source: ffprobe succeeds with no lines; the empty list is cached.
        const QString audio = dir.filePath(QStringLiteral("audio.m4a"));
        QVERIFY(vesk::test::run_tool(QStringLiteral("ffmpeg"),
                                     {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1",
                                      "-c:a", "aac", audio})
                    .exit_code == 0);
        QVERIFY(scan_keyframes(to_path(audio)).empty());
        std::vector<double> list{1.0};
        // The list is preset to 1.0, so a hit that loads an empty list can be told apart from one
        // that leaves the list unchanged.
        QVERIFY(load_keyframe_cache(to_path(audio), list));
        QVERIFY(list.empty());
    }

    void async_scan_runs_on_its_own_thread()
    {
        // Both scans start before either result is awaited, and get blocks until each one
        // finishes.
        auto a = scan_keyframes_async(to_path(clip));
        auto b = scan_keyframes_async(to_path(clip));
        QCOMPARE(a.get(), kGop60At30);
        QCOMPARE(b.get(), kGop60At30);
    }
};

VESK_TEST_MAIN(TestKeyframes)
#include "test_keyframes.moc"
