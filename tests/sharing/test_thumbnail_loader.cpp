#include "model/paths.h"
#include "sharing/thumbnail_loader.h"
#include "tests/media/tool_test_helpers.h"
#include "tests/support/progress_wait.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

namespace fs = std::filesystem;
using namespace vesk::queue;
using namespace vesk::test;
using vesk::editor::to_path;

namespace {

int line_count(const QString& file)
{
    return read_all(file).count('\n');
}

QList<double> times_in(const QString& file)
{
    QList<double> times;
    for (const QByteArray& line : read_all(file).trimmed().split('\n'))
        times << line.toDouble();
    return times;
}

} // namespace

class TestThumbnailLoader : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    QString scripts;
    QString jpeg;       // a stand-in's "grabbed" frame
    QString recording;  // a real 2 s clip
    QString real_ffmpeg;
    std::unique_ptr<ScopedEnv> path_env;
    int case_number = 0;

    QString fresh(const QString& name)
    {
        const QString dir = tmp.filePath(QStringLiteral("case-%1").arg(++case_number));
        QDir().mkpath(dir);
        return QDir(dir).filePath(name);
    }
    // Puts an "ffmpeg" with `body` first on the search path.
    void use_ffmpeg(const QByteArray& body)
    {
        QVERIFY(!write_script(scripts, QStringLiteral("ffmpeg"), body).isEmpty());
    }
    // Shell text that copies the stand-in's frame to the output named last.
    QByteArray write_frame() const
    {
        return "for a; do last=$a; done\ncp '" + jpeg.toUtf8() + "' \"${last#file:}\"\n";
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        real_ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        QVERIFY(!real_ffmpeg.isEmpty());
        recording = tmp.filePath(QStringLiteral("source.mp4"));
        QVERIFY(make_test_clip(recording, 2.0, 318, 238, 30.0, 30, 1));
        jpeg = tmp.filePath(QStringLiteral("frame.jpg"));
        QImage frame(320, 180, QImage::Format_RGB32);
        frame.fill(QColor(40, 160, 60));
        QVERIFY(frame.save(jpeg, "JPG"));
        scripts = tmp.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(scripts));
        path_env = std::make_unique<ScopedEnv>("PATH", (scripts + QLatin1Char(':')).toUtf8() +
                                                           qgetenv("PATH"));
    }
    void cleanupTestCase() { path_env.reset(); }
    void cleanup() { QFile::remove(QDir(scripts).filePath(QStringLiteral("ffmpeg"))); }

    void pauses_after_time_outs_grow_to_a_cap_data()
    {
        QTest::addColumn<int>("timeouts");
        QTest::addColumn<int>("pause");
        QTest::newRow("first") << 1 << 2000;
        QTest::newRow("second") << 2 << 4000;
        QTest::newRow("third") << 3 << 8000;
        QTest::newRow("fourth") << 4 << 16000;
        QTest::newRow("fifth is capped") << 5 << 30000;
        QTest::newRow("many") << 1000 << 30000;
    }
    void pauses_after_time_outs_grow_to_a_cap()
    {
        QFETCH(int, timeouts);
        QFETCH(int, pause);
        QCOMPARE(ThumbnailLoader::retry_pause_ms(timeouts), pause);
    }

    void limits_after_time_outs_grow_to_a_cap_data()
    {
        QTest::addColumn<int>("timeouts");
        QTest::addColumn<int>("limit");
        QTest::newRow("first try") << 0 << 15000;
        QTest::newRow("after one") << 1 << 30000;
        QTest::newRow("after two") << 2 << 60000;
        QTest::newRow("after three is capped") << 3 << 120000;
        QTest::newRow("many") << 1000 << 120000;
    }
    void limits_after_time_outs_grow_to_a_cap()
    {
        QFETCH(int, timeouts);
        QFETCH(int, limit);
        QCOMPARE(ThumbnailLoader::run_limit_ms(15000, timeouts), limit);
    }

    // Closing (OBS's exit) does not wait out a long limit: the running grab is stopped.
    void closing_stops_a_running_grab()
    {
        const QString runs = tmp.filePath(QStringLiteral("closing runs.txt"));
        use_ffmpeg("echo run >> '" + runs.toUtf8() + "'\nexec sleep 120\n");
        const QString clip = fresh(QStringLiteral("Long.mp4"));
        QVERIFY(QFile::copy(recording, clip));

        auto loader = std::make_unique<ThumbnailLoader>(nullptr, 120000);
        loader->want({clip});
        loader->request(clip);
        QTRY_COMPARE_WITH_TIMEOUT(line_count(runs), 1, 30000);
        QElapsedTimer timer;
        timer.start();
        loader.reset();
        QVERIFY2(timer.elapsed() < 30000, qPrintable(QString::number(timer.elapsed())));
    }

    // A busy machine: the first two grabs outlast the limit, the third gets its frame.
    // The file never changes, yet the picture comes, after pauses that grow.
    void a_grab_that_ran_out_of_time_is_tried_again()
    {
        const QString runs = tmp.filePath(QStringLiteral("busy runs.txt"));
        use_ffmpeg("echo \"$(date +%s.%N)\" >> '" + runs.toUtf8() + "'\n"
                   "if [ \"$(wc -l < '" + runs.toUtf8() + "')\" -le 2 ]; then exec sleep 60; fi\n" +
                   write_frame());
        const QString clip = fresh(QStringLiteral("Ranked 2.mp4"));
        QVERIFY(QFile::copy(recording, clip));
        const ClipStamp before = stamp_of(to_path(clip));

        // The limit gives the third run, which only writes a picture, room on a busy machine.
        ThumbnailLoader loader(nullptr, 5000);
        QSignalSpy ready(&loader, &ThumbnailLoader::preview_ready);
        loader.want({clip});
        loader.request(clip);
        // Each try is a line in the log.
        VESK_WAIT_FOR_PROGRESS(ready.count() == 1, file_size_of(runs));
        QCOMPARE(ready.at(0).at(0).toString(), clip);
        QVERIFY(!loader.cached(clip).isNull());
        QCOMPARE(stamp_of(to_path(clip)), before);

        const QList<double> t = times_in(runs);
        QCOMPARE(t.size(), 3);
        // Each gap is the limit plus the pause (2 s, then 4 s), less the stand-in's own
        // start-up, which the limit's clock already counts.
        QVERIFY2(t[1] - t[0] > 3.0, qPrintable(QString::number(t[1] - t[0])));
        QVERIFY2(t[2] - t[1] > 5.0, qPrintable(QString::number(t[2] - t[1])));
        // Once the picture is there, asking again starts nothing.
        loader.request(clip);
        QTest::qWait(500);
        QCOMPARE(line_count(runs), 3);
    }

    // A machine that stays busy: every grab takes longer than the first limit. The next
    // try gets more time, so the picture still comes.
    void a_grab_slower_than_the_limit_gets_more_time_next()
    {
        const QString runs = tmp.filePath(QStringLiteral("slow runs.txt"));
        use_ffmpeg("echo run >> '" + runs.toUtf8() + "'\nsleep 3.5\n" + write_frame());
        const QString clip = fresh(QStringLiteral("Slow 1.mp4"));
        QVERIFY(QFile::copy(recording, clip));

        ThumbnailLoader loader(nullptr, 3000);
        QSignalSpy ready(&loader, &ThumbnailLoader::preview_ready);
        loader.want({clip});
        loader.request(clip);
        VESK_WAIT_FOR_PROGRESS(ready.count() == 1, file_size_of(runs));
        QVERIFY(!loader.cached(clip).isNull());
        QVERIFY(line_count(runs) >= 2);
    }

    // A clip scrolled out of view during the pause is grabbed when asked for again.
    void a_timed_out_clip_out_of_view_waits_until_asked_again()
    {
        const QString runs = tmp.filePath(QStringLiteral("view runs.txt"));
        use_ffmpeg("echo run >> '" + runs.toUtf8() + "'\nexec sleep 60\n");
        const QString clip = fresh(QStringLiteral("clip.mp4"));
        QVERIFY(QFile::copy(recording, clip));

        ThumbnailLoader loader(nullptr, 1000);
        loader.want({clip});
        loader.request(clip);
        QTRY_COMPARE_WITH_TIMEOUT(line_count(runs), 1, 30000);
        loader.want({});
        // Past the limit and the first pause, with room for a busy machine.
        QTest::qWait(6000);
        QCOMPARE(line_count(runs), 1);

        loader.want({clip});
        loader.request(clip);
        QTRY_COMPARE_WITH_TIMEOUT(line_count(runs), 2, 30000);
        loader.want({});
    }

    // A grab that failed for a reason of the file's own is remembered: asking again and
    // again (every rebuild of the strip does) starts no second run.
    void a_real_failure_is_not_retried_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("cut-off recording, ffmpeg's error") << "truncated";
        QTest::newRow("random bytes named .mp4, ffmpeg's error") << "random";
        QTest::newRow("ffmpeg ends well but writes no frame") << "no frame";
    }
    void a_real_failure_is_not_retried()
    {
        QFETCH(QString, kind);
        const QString runs = tmp.filePath(QStringLiteral("fail runs %1.txt").arg(case_number));
        const QString clip = fresh(QStringLiteral("Overtime.mp4"));
        if (kind == QLatin1String("no frame")) {
            QVERIFY(QFile::copy(recording, clip));
            use_ffmpeg("echo run >> '" + runs.toUtf8() + "'\nexit 0\n");
        } else {
            QByteArray bytes;
            if (kind == QLatin1String("truncated")) {
                // A recording cut off mid-write: its index, at the end, is missing.
                bytes = read_all(recording);
                bytes.truncate(bytes.size() / 4);
            } else {
                QRandomGenerator random(0x7e57);
                bytes.resize(64 * 1024);
                for (char& b : bytes)
                    b = static_cast<char>(random.bounded(256));
            }
            QVERIFY(write_all(clip, bytes));
            use_ffmpeg("echo run >> '" + runs.toUtf8() + "'\nexec '" + real_ffmpeg.toUtf8() +
                       "' \"$@\"\n");
        }

        ThumbnailLoader loader;
        QSignalSpy ready(&loader, &ThumbnailLoader::preview_ready);
        loader.want({clip});
        loader.request(clip);
        QTRY_COMPARE_WITH_TIMEOUT(line_count(runs), 1, 30000);
        // Longer than the first pause a time-out would get, and more.
        for (int i = 0; i < 24; ++i) {
            QTest::qWait(250);
            loader.request(clip);
        }
        QCOMPARE(line_count(runs), 1);
        QCOMPARE(ready.count(), 0);
        QVERIFY(!fs::exists(vesk::editor::thumbnail_path_for(to_path(clip))));
    }
};

VESK_TEST_GUI_MAIN(TestThumbnailLoader)
#include "test_thumbnail_loader.moc"
