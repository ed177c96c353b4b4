/*
 * Tests ReplayPipeline: handle_saved moves a replay OBS just saved into a subfolder named by the
 * NameResolver, hands the new path to the hook set with set_hook, and re-muxes the clip on a
 * worker thread so its moov box comes before mdat. A slow ffmpeg script placed first on PATH logs
 * each run and sleeps, which makes any wait on the calling thread measurable and lets tests stop
 * the pipeline while a run is active. All tests share one obs_data_t attached to
 * plugin_settings(); init resets the links switch, and tests that change faststart_remux restore
 * it.
 */
#include "media/tools/faststart.h"
#include "obs_plugin/clip_naming.h"
#include "obs_plugin/enqueue_clip.h"
#include "obs_plugin/plugin_settings.h"
#include "obs_plugin/replay_pipeline.h"
#include "sharing/pending_queue.h"
#include "tests/media/tool_test_helpers.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/progress_wait.h"
#include "tests/support/test_env.h"

#include <obs.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdarg>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace vesk::obs_bridge;
using namespace vesk::test;

namespace {

// Each script run sleeps this long before running ffmpeg; the timing limits below are derived from
// it.
constexpr int kStandInSeconds = 3;

// The log handler can be called from the worker thread, so the list is guarded by this mutex.
std::mutex g_log_mutex;
QStringList g_log;

void capture_log(int level, const char* format, va_list args, void*)
{
    char buf[4096];
    vsnprintf(buf, sizeof buf, format, args);
    std::lock_guard<std::mutex> lock(g_log_mutex);
    // The numeric level is prefixed so a test can match level and text together, e.g. "300
    // [vesk-clips-plugin] enqueued: ".
    g_log << QString::number(level) + QLatin1Char(' ') + QString::fromUtf8(buf);
}

QStringList log_lines(const QString& part)
{
    std::lock_guard<std::mutex> lock(g_log_mutex);
    return g_log.filter(part);
}

QString q(const fs::path& p)
{
    return QString::fromStdString(p.string());
}

bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// indexOf gives -1 for a box that is absent, so a file lacking either box, or a missing file with
// no boxes, counts as not faststart.
bool moov_first(const fs::path& p)
{
    const QStringList boxes = top_level_boxes(q(p));
    const int moov = boxes.indexOf(QStringLiteral("moov"));
    const int mdat = boxes.indexOf(QStringLiteral("mdat"));
    return moov >= 0 && mdat >= 0 && moov < mdat;
}

// What the hook saw, from the worker thread.
class HookLog
{
public:
    // The callable captures this, so the HookLog must outlive every call the pipeline makes; each
    // call appends under the mutex because it comes from the worker thread.
    ClipSavedHook hook()
    {
        return [this](const fs::path& p) {
            std::lock_guard<std::mutex> lock(mutex_);
            paths_.push_back(p);
        };
    }
    std::vector<fs::path> paths() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return paths_;
    }
    int count() const { return static_cast<int>(paths().size()); }

private:
    mutable std::mutex mutex_;
    std::vector<fs::path> paths_;
};

} // namespace

class TestReplayPipeline : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    // Made once in initTestCase; each replay is a copy of it, so every clip starts in the
    // non-faststart layout.
    QString plain_clip; // moov after mdat, as OBS writes it
    QString remux_log;  // one line per stand-in ffmpeg run
    // Owned by the test class: attached to the global settings in initTestCase, then detached
    // before release in cleanupTestCase.
    obs_data_t* settings = nullptr;
    std::unique_ptr<ScopedEnv> path_env;
    // Incremented per call so each test gets a fresh recording folder.
    int rec_counter = 0;

    fs::path new_rec_folder()
    {
        const fs::path rec =
            fs::path(tmp.path().toStdString()) / ("rec " + std::to_string(++rec_counter));
        fs::create_directories(rec);
        return rec;
    }

    // A replay as OBS leaves it in the recording folder.
    fs::path save_replay(const fs::path& rec, int n)
    {
        // n gives each replay in one folder a distinct file name.
        const fs::path p = rec / ("Replay 2026-07-03 14-05-0" + std::to_string(n) + ".mp4");
        QFile::copy(plain_clip, q(p));
        return p;
    }

    // The script writes its line before sleeping, so a run counts as soon as it starts.
    int remux_runs() const { return read_all(remux_log).count('\n'); }

    // The re-muxes' progress: the runs started, and which clips have their index first.
    Progress remux_progress(const std::vector<fs::path>& clips) const
    {
        // The text changes whenever a run starts or a clip finishes, e.g. "2 done waiting" once
        // two runs have started and only the first clip is done.
        return [this, clips] {
            QString shown = QString::number(remux_runs());
            for (const fs::path& clip : clips)
                shown += moov_first(clip) ? QStringLiteral(" done") : QStringLiteral(" waiting");
            return shown;
        };
    }

    // Names are returned in rotation through a shared counter, so copies of the resolver continue
    // the same sequence: with three names the fourth call gives the first again (3 % 3 = 0). The
    // argument is ignored.
    static ReplayPipeline::NameResolver names(std::vector<std::string> list)
    {
        auto shared = std::make_shared<std::vector<std::string>>(std::move(list));
        auto next = std::make_shared<size_t>(0);
        return [shared, next](std::optional<int>) { return (*shared)[(*next)++ % shared->size()]; };
    }

    static ClipFinisher::Remux faststart()
    {
        // faststart_in_place goes through the PATH set in initTestCase, so each call runs the slow
        // script and shows up in remux_runs.
        return [](const fs::path& p) { return vesk::media::faststart_in_place(p); };
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        plain_clip = tmp.filePath(QStringLiteral("plain.mp4"));
        QVERIFY(make_test_clip(plain_clip, 1.0, 322, 180, 30.0, 30, 1));
        // The source must start out with mdat before moov; otherwise the re-mux checks would pass
        // without any work being done.
        QVERIFY(!moov_first(plain_clip.toStdString()));

        // A slow ffmpeg: logs its run, sleeps, then does the real work.
        remux_log = tmp.filePath(QStringLiteral("remux.log"));
        const QString fake = write_script(
            tmp.filePath(QStringLiteral("slow")), QStringLiteral("ffmpeg"),
            "echo run >> '" + remux_log.toUtf8() + "'\n/bin/sleep " +
                QByteArray::number(kStandInSeconds) + "\nexec /usr/bin/ffmpeg \"$@\"\n");
        QVERIFY(!fake.isEmpty());
        // The script's folder comes first on PATH, ahead of the real ffmpeg that the script execs.
        path_env = std::make_unique<ScopedEnv>(
            "PATH", tmp.filePath(QStringLiteral("slow")).toUtf8() + ":/usr/bin:/bin");

        base_set_log_handler(capture_log, nullptr);
        settings = obs_data_create();
        set_plugin_setting_defaults(settings); // subfolders and faststart on
        plugin_settings().set_data(settings);
    }

    void cleanupTestCase()
    {
        plugin_settings().set_data(nullptr);
        obs_data_release(settings);
        path_env.reset();
    }

    void init()
    {
        // Removing the log makes each test count only its own runs.
        QFile::remove(remux_log);
        obs_data_set_bool(settings, "clips_create_links", false);
    }

    void ui_part_is_quick_and_clips_reach_the_hook_in_save_order()
    {
        HookLog log;
        ReplayPipeline pipeline(names({"Game", "Browser", "Game"}), faststart());
        pipeline.set_hook(log.hook());

        // Each stand-in re-mux holds its caller for kStandInSeconds: a UI thread that
        // waited for one would stall that long. The UI part itself takes milliseconds,
        // so the limit leaves room for a busy machine and still sits below the stand-in.
        constexpr qint64 kStallMs = kStandInSeconds * 1000 * 2 / 3;
        int ticks = 0;
        qint64 longest_gap = 0;
        QElapsedTimer gap;
        QTimer ui_timer;
        // The timer ticks every 20 ms on this thread's event loop; the longest gap between ticks
        // shows how long the loop was blocked.
        connect(&ui_timer, &QTimer::timeout, this, [&] {
            ++ticks;
            longest_gap = std::max(longest_gap, gap.restart());
        });

        const fs::path rec = new_rec_folder();
        for (int i = 1; i <= 3; ++i) {
            const fs::path replay = save_replay(rec, i);
            QElapsedTimer t;
            t.start();
            pipeline.handle_saved(replay);
            QVERIFY2(t.elapsed() < kStallMs, qPrintable(QString::number(t.elapsed()) + " ms"));
            // The move happens inside handle_saved, before it returns.
            QVERIFY(!fs::exists(replay)); // moved at once
        }
        gap.start();
        ui_timer.start(20);
        // QTRY spins the event loop while waiting, which is what lets the timer tick during the
        // re-muxes.
        QTRY_COMPARE_WITH_TIMEOUT(log.count(), 3, 60000);
        const std::vector<fs::path> got = log.paths();
        // Queued first; each re-mux then replaces the file at the queued path.
        VESK_WAIT_FOR_PROGRESS(moov_first(got[0]) && moov_first(got[1]) && moov_first(got[2]),
                               remux_progress(got));
        // The UI thread kept running while three slow re-muxes ran.
        QVERIFY(ticks > 0);
        QVERIFY2(longest_gap < kStallMs, qPrintable(QString::number(longest_gap) + " ms"));

        QCOMPARE(got[0].parent_path(), rec / "Game");
        QCOMPARE(got[1].parent_path(), rec / "Browser");
        QCOMPARE(got[2].parent_path(), rec / "Game");
        // Both "Game" clips share a folder but must get distinct paths.
        QVERIFY(got[0] != got[2]);
        for (const fs::path& p : got) {
            QVERIFY(moov_first(p));
            QCOMPARE(stream_count(q(p), QStringLiteral("v")), 1);
            QCOMPARE(stream_count(q(p), QStringLiteral("a")), 1);
        }
        QCOMPARE(remux_runs(), 3);
    }

    void unload_during_a_remux_loses_nothing()
    {
        HookLog log;
        auto pipeline = std::make_unique<ReplayPipeline>(names({"A", "B", "C"}), faststart());
        pipeline->set_hook(log.hook());
        const fs::path rec = new_rec_folder();
        for (int i = 1; i <= 3; ++i)
            pipeline->handle_saved(save_replay(rec, i));
        // Wait until the script has logged its start, so shutdown lands while a run is active.
        QTRY_COMPARE_WITH_TIMEOUT(remux_runs(), 1, 30000); // the first re-mux is running

        QElapsedTimer t;
        t.start();
        pipeline->shutdown();
        // One run's sleep plus 30 seconds of slack for the real ffmpeg and a busy machine.
        QVERIFY2(t.elapsed() < (kStandInSeconds + 30) * 1000,
                 qPrintable(QString::number(t.elapsed())));
        const std::vector<fs::path> got = log.paths();
        QCOMPARE(got.size(), size_t(3)); // all handed over before shutdown returned
        QCOMPARE(got[0].parent_path().filename(), fs::path("A"));
        QCOMPARE(got[1].parent_path().filename(), fs::path("B"));
        QCOMPARE(got[2].parent_path().filename(), fs::path("C"));
        QVERIFY(moov_first(got[0]));  // the running re-mux was finished
        QVERIFY(!moov_first(got[1])); // the waiting ones were handed over as they were
        QVERIFY(!moov_first(got[2]));
        for (const fs::path& p : got)
            QVERIFY(fs::file_size(p) > 0);
        QCOMPARE(remux_runs(), 1);

        // A replay saved after shutdown still reaches the hook, at once.
        pipeline->handle_saved(save_replay(rec, 4));
        QCOMPARE(log.count(), 4);
        // Destroyed here, while the HookLog its hook captured still exists.
        pipeline.reset();
    }

    void failures_hand_over_the_path_obs_reported_without_remux()
    {
        HookLog log;
        // Faststart is on, so zero runs shows that failures skip the re-mux rather than that
        // re-muxing was switched off.
        obs_data_set_bool(settings, "faststart_remux", true);
        ReplayPipeline pipeline(
            [](std::optional<int>) -> std::string { throw std::runtime_error("no name"); },
            faststart());
        pipeline.set_hook(log.hook());
        const fs::path rec = new_rec_folder();
        const fs::path replay = save_replay(rec, 1);
        pipeline.handle_saved(replay);
        pipeline.shutdown();

        ReplayPipeline missing(names({"X"}), faststart());
        missing.set_hook(log.hook());
        // Nothing exists at this path, so moving it into a subfolder fails; the hook must still
        // get the path as reported.
        missing.handle_saved(rec / "gone.mp4"); // the move fails
        missing.shutdown();
        const std::vector<fs::path> got = log.paths();
        QCOMPARE(got.size(), size_t(2));
        QCOMPARE(got[0], replay);
        QVERIFY(fs::exists(replay));
        QCOMPARE(got[1], rec / "gone.mp4");
        QCOMPARE(remux_runs(), 0);
    }

    void the_module_hook_queues_clips_in_save_order()
    {
        obs_data_set_bool(settings, "faststart_remux", false);
        ReplayPipeline pipeline(names({"Spiel \xE2\x9C\x93", "Other", "Spiel \xE2\x9C\x93"}),
                                faststart());
        // enqueue_saved_clip writes each path to the pending queue and logs it.
        pipeline.set_hook(enqueue_saved_clip);
        const fs::path rec = new_rec_folder();
        for (int i = 1; i <= 3; ++i)
            pipeline.handle_saved(save_replay(rec, i));
        pipeline.shutdown();
        // init does not reset this switch, so it is restored for later tests.
        obs_data_set_bool(settings, "faststart_remux", true);

        const std::vector<vesk::queue::QueueItem> queued = vesk::queue::PendingQueue().list();
        QCOMPARE(queued.size(), size_t(3));
        QCOMPARE(queued[0].path.parent_path().filename(), fs::path("Spiel \xE2\x9C\x93"));
        QCOMPARE(queued[1].path.parent_path().filename(), fs::path("Other"));
        QCOMPARE(queued[2].path.parent_path().filename(), fs::path("Spiel \xE2\x9C\x93"));
        QVERIFY(queued[0].path != queued[2].path);
        QCOMPARE(log_lines(QStringLiteral("300 [vesk-clips-plugin] enqueued: ")).size(), 3);
        QVERIFY(log_lines(QStringLiteral("enqueue failed")).isEmpty());

        // A queue that cannot be written: the failure is logged, nothing is thrown.
        const fs::path queue_file = vesk::queue::queue_file_path();
        fs::remove(queue_file);
        // A folder at the queue file's path makes writing the queue fail.
        fs::create_directories(queue_file / "blocked");
        enqueue_saved_clip(rec / "x.mp4");
        QCOMPARE(log_lines(QStringLiteral("200 [vesk-clips-plugin] enqueue failed: ")).size(), 1);
        // Removing the folder leaves the queue path clear for later tests.
        fs::remove_all(queue_file);
    }

    void mirror_link_is_the_remuxed_file()
    {
        HookLog log;
        const fs::path rec = new_rec_folder();
        const fs::path mirror = rec / "flat";
        obs_data_set_bool(settings, "clips_create_links", true);
        obs_data_set_string(settings, "clips_links_folder_path", mirror.c_str());
        ReplayPipeline pipeline(names({"Game"}), faststart());
        pipeline.set_hook(log.hook());
        pipeline.handle_saved(save_replay(rec, 1));
        QTRY_COMPARE_WITH_TIMEOUT(log.count(), 1, 20000);
        const fs::path clip = log.paths()[0];
        // The mirror name appears separately from the hook call, so it is waited for on its own.
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(mirror / clip.filename()), 20000);
        struct stat a
        {
        }, b{};
        QCOMPARE(::stat(clip.c_str(), &a), 0);
        QCOMPARE(::stat((mirror / clip.filename()).c_str(), &b), 0);
        // stat follows links, so equal inode numbers show the mirror name reaches the very file
        // the hook got, and moov_first below shows that file is the re-muxed one.
        QCOMPARE(a.st_ino, b.st_ino);
        QVERIFY(moov_first(mirror / clip.filename()));
    }

    void clips_are_queued_before_their_remux_at_the_same_path()
    {
        // What the hook saw at the moment it was called.
        std::mutex mutex;
        std::vector<std::pair<fs::path, bool>> seen;
        ReplayPipeline pipeline(names({"Game", "Game"}), faststart());
        pipeline.set_hook([&](const fs::path& p) {
            // Checked at call time: false means the hook ran before that clip's re-mux replaced
            // it.
            const bool remuxed = moov_first(p);
            std::lock_guard<std::mutex> lock(mutex);
            seen.emplace_back(p, remuxed);
        });
        const fs::path rec = new_rec_folder();
        pipeline.handle_saved(save_replay(rec, 1));
        pipeline.handle_saved(save_replay(rec, 2));
        auto count = [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return seen.size();
        };
        // Both are queued while the first slow re-mux still runs.
        QTRY_COMPARE_WITH_TIMEOUT(count(), size_t(2), 20000);
        // At most one slow run had started when both clips reached the hook.
        QVERIFY(remux_runs() <= 1);
        for (const auto& [path, remuxed] : seen) {
            QVERIFY2(!remuxed, path.c_str());
        }
        // The re-mux then replaces each file at the queued path, whole.
        VESK_WAIT_FOR_PROGRESS(moov_first(seen[0].first) && moov_first(seen[1].first),
                               remux_progress({seen[0].first, seen[1].first}));
        pipeline.shutdown();
        for (const auto& entry : seen) {
            QCOMPARE(stream_count(q(entry.first), QStringLiteral("v")), 1);
            // No temporary copy is left beside a clip after shutdown.
            QVERIFY(!fs::exists(vesk::media::faststart_temp_path(entry.first)));
        }
    }

    void resume_removes_leftovers_and_finishes_missing_remuxes_data()
    {
        QTest::addColumn<bool>("remux");
        QTest::newRow("faststart on") << true;
        QTest::newRow("faststart off") << false;
    }

    // resume gets its paths from a callable, removes interrupted re-mux leftovers, and with remux
    // true re-muxes only clips still in the plain layout; a missing path and a non-MP4 file are
    // left as they are.
    void resume_removes_leftovers_and_finishes_missing_remuxes()
    {
        QFETCH(bool, remux);
        const fs::path rec = new_rec_folder();
        // A clip whose re-mux was killed: index at the end, half a copy beside it.
        const fs::path killed = rec / "Game 07.03 14-05-01.mp4";
        QVERIFY(QFile::copy(plain_clip, q(killed)));
        QVERIFY(write_file(q(vesk::media::faststart_temp_path(killed)), QByteArray(4096, 'x')));
        // A clip whose re-mux never started.
        const fs::path waiting = rec / "Game 07.03 14-05-02.mp4";
        QVERIFY(QFile::copy(plain_clip, q(waiting)));
        // One already re-muxed, one gone, one that is no MP4.
        const fs::path done = rec / "done.mp4";
        QVERIFY(QFile::copy(plain_clip, q(done)));
        // Calls the real ffmpeg directly, bypassing PATH, so this run does not count in
        // remux_runs.
        QVERIFY(vesk::media::faststart_with(done, {QStringLiteral("/usr/bin/ffmpeg")}));
        const fs::path gone = rec / "gone.mp4";
        const fs::path mkv = rec / "clip.mkv";
        QVERIFY(QFile::copy(plain_clip, q(mkv)));
        // Recorded to show resume leaves the non-MP4 file untouched.
        const auto mkv_size = fs::file_size(mkv);

        ReplayPipeline pipeline(names({"X"}), faststart());
        QElapsedTimer t;
        t.start();
        pipeline.resume([=] { return std::vector<fs::path>{killed, waiting, done, gone, mkv}; },
                        remux);
        // Off the UI thread: done there, the two re-muxes would hold it for the stand-in's
        // seconds each; the limit leaves a busy machine room and stays below the two.
        QVERIFY2(t.elapsed() < (2 * kStandInSeconds - 1) * 1000,
                 qPrintable(QString::number(t.elapsed()) + " ms"));
        // The leftover must go whether or not re-muxing is on.
        QTRY_VERIFY_WITH_TIMEOUT(!fs::exists(vesk::media::faststart_temp_path(killed)), 20000);
        if (remux)
            VESK_WAIT_FOR_PROGRESS(moov_first(killed) && moov_first(waiting),
                                   remux_progress({killed, waiting}));
        pipeline.shutdown();
        QCOMPARE(moov_first(killed), remux);
        QCOMPARE(moov_first(waiting), remux);
        // The already re-muxed clip is in the faststart layout, so it gets no run.
        QCOMPARE(remux_runs(), remux ? 2 : 0); // the re-muxed one is not run again
        QVERIFY(moov_first(done));
        QVERIFY(!fs::exists(gone));
        QCOMPARE(fs::file_size(mkv), mkv_size);
        // At least one warning-or-info line reports the removed leftover.
        QCOMPARE(log_lines(QStringLiteral("removed an interrupted re-mux")).size() >= 1, true);
        for (const fs::path& p : {killed, waiting})
            QCOMPARE(stream_count(q(p), QStringLiteral("a")), 1);
    }

    // faststart_done decides from the file's box order alone: false for a plain clip, a missing
    // file, a header too short to read, and a header claiming a box larger than the file.
    void faststart_done_reads_the_box_order()
    {
        const fs::path rec = new_rec_folder();
        const fs::path plain = rec / "plain.mp4";
        QVERIFY(QFile::copy(plain_clip, q(plain)));
        QVERIFY(!vesk::media::faststart_done(plain));
        QVERIFY(vesk::media::faststart_with(plain, {QStringLiteral("/usr/bin/ffmpeg")}));
        QVERIFY(vesk::media::faststart_done(plain));
        QVERIFY(!vesk::media::faststart_done(rec / "missing.mp4"));
        // A truncated header and a box claiming more than the file holds.
        QVERIFY(write_file(q(rec / "short.mp4"), QByteArray("\0\0\0", 3)));
        QVERIFY(!vesk::media::faststart_done(rec / "short.mp4"));
        // The 16-byte file declares a box far larger than its own 16 bytes.
        QVERIFY(write_file(q(rec / "huge.mp4"),
                           QByteArray("\0\0\0\x01ftyp\xff\xff\xff\xff\xff\xff\xff\xff", 16)));
        QVERIFY(!vesk::media::faststart_done(rec / "huge.mp4"));
    }
};

VESK_TEST_MAIN(TestReplayPipeline)
#include "test_replay_pipeline.moc"
