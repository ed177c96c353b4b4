#include "model/paths.h"
#include "sharing/thumb_strip.h"
#include "tests/media/tool_test_helpers.h"
#include "tests/support/progress_wait.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace fs = std::filesystem;
using namespace vesk::queue;
using namespace vesk::test;
using vesk::editor::thumbnail_path_for;
using vesk::editor::to_path;

namespace {

std::vector<QueueItem> items_of(const QStringList& paths)
{
    std::vector<QueueItem> items;
    for (const QString& p : paths)
        items.push_back({to_path(p), 1, {}});
    return items;
}

QList<QWidget*> tiles_of(ThumbStrip& strip)
{
    QList<QWidget*> tiles;
    auto* scroll = strip.findChild<QScrollArea*>();
    QLayout* row = scroll->widget()->layout();
    for (int i = 0; i < row->count(); ++i) {
        if (QWidget* w = row->itemAt(i)->widget())
            tiles << w;
    }
    return tiles;
}

QLabel* preview_of(QWidget* tile)
{
    return qobject_cast<QLabel*>(tile->layout()->itemAt(0)->widget());
}

bool shows_preview(QWidget* tile)
{
    return preview_of(tile)->text().isEmpty();
}

int shown_previews(ThumbStrip& strip)
{
    int n = 0;
    for (QWidget* tile : tiles_of(strip))
        n += shows_preview(tile) ? 1 : 0;
    return n;
}

int line_count(const QString& file)
{
    return read_all(file).count('\n');
}

// Distinct colours in the middle of a widget's rendering, coarsely quantised.
int colours_in(QWidget* w)
{
    const QImage image = w->grab().toImage();
    QSet<QRgb> colours;
    for (int y = image.height() / 4; y < image.height() * 3 / 4; y += 2) {
        for (int x = image.width() / 4; x < image.width() * 3 / 4; x += 2)
            colours.insert(image.pixel(x, y) & 0xF0F0F0);
    }
    return colours.size();
}

// Measures how late a 10 ms timer fires while the event loop runs.
class TickWatch : public QObject
{
public:
    TickWatch()
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, this,
                         [this] { worst = std::max(worst, clock.restart()); });
        clock.start();
        timer.start();
    }
    qint64 worst = 0;

private:
    QTimer timer;
    QElapsedTimer clock;
};

} // namespace

class TestThumbStripPreviews : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    QString scripts;
    QString jpeg; // a stand-in's "grabbed" frame
    QString media_clip;
    std::unique_ptr<ScopedEnv> path_env;
    int folder_number = 0;

    QString fresh_folder()
    {
        const QString dir = tmp.filePath(QStringLiteral("clips-%1").arg(++folder_number));
        QDir().mkpath(dir);
        return dir;
    }
    static QString touch(const QString& dir, const QString& name)
    {
        const QString path = QDir(dir).filePath(name);
        return write_all(path, "not really a video") ? path : QString();
    }
    // Puts an "ffmpeg" with `body` first on the search path.
    void use_ffmpeg(const QByteArray& body)
    {
        QVERIFY(!write_script(scripts, QStringLiteral("ffmpeg"), body).isEmpty());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        media_clip = tmp.filePath(QStringLiteral("source.mp4"));
        QVERIFY(make_test_clip(media_clip, 2.0, 320, 240, 30.0, 30, 0));
        jpeg = tmp.filePath(QStringLiteral("frame.jpg"));
        QImage frame(320, 180, QImage::Format_RGB32);
        frame.fill(QColor(200, 40, 40));
        QVERIFY(frame.save(jpeg, "JPG"));
        scripts = tmp.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(scripts));
        path_env = std::make_unique<ScopedEnv>("PATH", (scripts + QLatin1Char(':')).toUtf8() +
                                                           qgetenv("PATH"));
    }
    void cleanupTestCase() { path_env.reset(); }
    void cleanup() { QFile::remove(QDir(scripts).filePath(QStringLiteral("ffmpeg"))); }

    void slow_grabs_keep_the_gui_responsive()
    {
        use_ffmpeg("sleep 3\nfor a; do last=$a; done\ncp '" + jpeg.toUtf8() +
                   "' \"${last#file:}\"\n");
        const QString dir = fresh_folder();
        QStringList clips;
        for (int i = 0; i < 5; ++i)
            clips << touch(dir, QStringLiteral("clip %1.mp4").arg(i));

        ThumbStrip strip;
        strip.resize(1000, 150);
        strip.show();
        TickWatch ticks;
        QElapsedTimer timer;
        timer.start();
        strip.set_clips(items_of(clips));
        // A grab on the GUI thread would hold it for the stand-in's 3 s per clip; the
        // limits take milliseconds of real work and room for a busy machine.
        const qint64 took = timer.elapsed();
        QVERIFY2(took < 2000, qPrintable(QString::number(took)));
        QCOMPARE(tiles_of(strip).size(), 5);
        QCOMPARE(shown_previews(strip), 0);

        VESK_WAIT_FOR_PROGRESS(shown_previews(strip) == 5,
                               [&strip] { return QString::number(shown_previews(strip)); });
        QVERIFY2(timer.elapsed() >= 3000, "previews arrive after the grab");
        QVERIFY2(ticks.worst < 2000, qPrintable(QString::number(ticks.worst)));
        // The preview is the grabbed frame, scaled into the tile.
        QLabel* preview = preview_of(tiles_of(strip).at(0));
        QCOMPARE(preview->styleSheet(),
                 QStringLiteral("background:palette(base);border:1px solid palette(mid);"));
        const QImage shown = preview->grab().toImage();
        QCOMPARE(QColor(shown.pixel(shown.width() / 2, shown.height() / 2)).red() / 16, 200 / 16);
    }

    void a_failed_grab_is_not_retried_until_the_clip_changes()
    {
        const QString count = tmp.filePath(QStringLiteral("runs.txt"));
        use_ffmpeg("echo run >> '" + count.toUtf8() + "'\nexit 0\n");
        const QString dir = fresh_folder();
        const QString clip = touch(dir, QStringLiteral("short.mp4"));
        const std::vector<QueueItem> items = items_of({clip});

        ThumbStrip strip;
        strip.show();
        strip.set_clips(items);
        QTRY_COMPARE_WITH_TIMEOUT(line_count(count), 1, 30000);
        QTest::qWait(200); // the failure comes back to the strip
        strip.set_clips(items);
        strip.set_clips(items);
        QTest::qWait(300);
        QCOMPARE(line_count(count), 1);
        QCOMPARE(preview_of(tiles_of(strip).at(0))->text(), QStringLiteral("(no preview)"));

        // A changed file is tried again.
        fs::last_write_time(to_path(clip),
                            fs::last_write_time(to_path(clip)) + std::chrono::seconds(5));
        strip.set_clips(items);
        QTRY_COMPARE_WITH_TIMEOUT(line_count(count), 2, 30000);
        QTest::qWait(200);
        strip.set_clips(items);
        QTest::qWait(300);
        QCOMPARE(line_count(count), 2);
    }

    void grabs_one_clip_at_a_time()
    {
        const QString count = tmp.filePath(QStringLiteral("slow runs.txt"));
        const QString done = tmp.filePath(QStringLiteral("slow runs done.txt"));
        use_ffmpeg("echo run >> '" + count.toUtf8() + "'\nsleep 1\necho done >> '" +
                   done.toUtf8() + "'\nexit 0\n");
        const QString clip = touch(fresh_folder(), QStringLiteral("a.mp4"));
        ThumbStrip strip;
        strip.show();
        for (int i = 0; i < 4; ++i)
            strip.set_clips(items_of({clip, clip}));
        // The grab runs at the lowest priority, so on a busy machine it starts late; a
        // second grab of the clip would run beside it or follow its end.
        QTRY_VERIFY_WITH_TIMEOUT(line_count(done) > 0, 30000);
        QTest::qWait(1000);
        QCOMPARE(line_count(count), 1);
    }

    void real_ffmpeg_shows_the_picture_and_later_rebuilds_use_no_disk()
    {
        const QString dir = fresh_folder();
        const QString clip = QDir(dir).filePath(QStringLiteral("Zoë 試合.mp4"));
        QVERIFY(QFile::copy(media_clip, clip));
        ThumbStrip strip;
        strip.resize(400, 150);
        strip.show();
        strip.set_clips(items_of({clip}));
        // The grab runs at the lowest priority: on a machine kept busy it waits its turn.
        VESK_WAIT_FOR_PROGRESS(shows_preview(tiles_of(strip).at(0)), under_its_own_limits());
        // testsrc2 is many colours; the placeholder is two.
        QLabel* preview = preview_of(tiles_of(strip).at(0));
        QVERIFY2(colours_in(preview) > 20, qPrintable(QString::number(colours_in(preview))));
        QVERIFY(QFileInfo::exists(vesk::editor::to_qstring(thumbnail_path_for(to_path(clip)))));

        // Without ffmpeg and without the cached file, a rebuild still shows the preview
        // at once: it is kept in memory.
        QVERIFY(QFile::remove(vesk::editor::to_qstring(thumbnail_path_for(to_path(clip)))));
        ScopedEnv no_tools("PATH", QByteArray(""));
        strip.set_clips(items_of({clip}));
        QVERIFY(shows_preview(tiles_of(strip).at(0)));
    }

    void destroying_the_strip_during_grabs_neither_crashes_nor_hangs()
    {
        use_ffmpeg("sleep 3\nexit 1\n");
        const QString dir = fresh_folder();
        QStringList clips;
        for (int i = 0; i < 8; ++i)
            clips << touch(dir, QStringLiteral("c%1.mp4").arg(i));
        auto* strip = new ThumbStrip;
        strip->resize(1600, 150);
        strip->show();
        strip->set_clips(items_of(clips));
        QTest::qWait(100);
        QElapsedTimer timer;
        timer.start();
        delete strip; // running grabs end with their stand-in; queued ones never start
        // One running stand-in takes 3 s; the eight queued ones in turn would take 24 s.
        QVERIFY2(timer.elapsed() < 15000, qPrintable(QString::number(timer.elapsed())));
        QTest::qWait(100); // results of the last grabs find no strip
    }

    // Grabs start only for a strip on screen; hiding it drops those not started.
    void no_grabs_while_the_strip_is_hidden()
    {
        const QString runs = tmp.filePath(QStringLiteral("hidden runs.txt"));
        // Each run lasts until the test lets it end, so the first two are still running
        // when the strip is hidden, however slowly the machine starts them.
        const QString go = tmp.filePath(QStringLiteral("hidden go"));
        use_ffmpeg("echo run >> '" + runs.toUtf8() + "'\n"
                   "i=0; while [ ! -e '" + go.toUtf8() + "' ] && [ $i -lt 600 ]; do "
                   "sleep 0.1; i=$((i+1)); done\nexit 1\n");
        const QString dir = fresh_folder();
        QStringList clips;
        for (int i = 0; i < 6; ++i)
            clips << touch(dir, QStringLiteral("h%1.mp4").arg(i));
        ThumbStrip strip;
        strip.resize(1600, 150);
        strip.set_clips(items_of(clips));
        strip.set_clips(items_of(clips));
        QTest::qWait(1000);
        QCOMPARE(line_count(runs), 0);

        strip.show();
        QTRY_COMPARE_WITH_TIMEOUT(line_count(runs), 2, 20000);
        strip.hide(); // two are running; the other four have not started
        QVERIFY(write_all(go, "go"));
        QTest::qWait(3000);
        QCOMPARE(line_count(runs), 2);

        strip.show();
        QTRY_COMPARE_WITH_TIMEOUT(line_count(runs), 6, 30000);
    }

    // A long row grabs what is in view; scrolling brings the rest in.
    void only_tiles_in_view_are_grabbed()
    {
        const QString runs = tmp.filePath(QStringLiteral("view runs.txt"));
        use_ffmpeg("for a; do last=$a; done\necho \"$last\" >> '" + runs.toUtf8() +
                   "'\nexit 1\n");
        const QString dir = fresh_folder();
        QStringList clips;
        for (int i = 0; i < 20; ++i)
            clips << touch(dir, QStringLiteral("v%1.mp4").arg(i, 2, 10, QLatin1Char('0')));
        ThumbStrip strip;
        strip.resize(400, 150); // two tiles and a bit
        strip.show();
        QVERIFY(QTest::qWaitForWindowExposed(&strip));
        strip.set_clips(items_of(clips));
        QTRY_VERIFY_WITH_TIMEOUT(line_count(runs) >= 3, 20000);
        QTest::qWait(1000);
        const QByteArray first = read_all(runs);
        QVERIFY2(line_count(runs) <= 4, first.constData());
        QVERIFY(first.contains("v00.jpg"));
        QVERIFY(!first.contains("v19.jpg"));

        strip.findChild<QScrollArea*>()->horizontalScrollBar()->setValue(1000000);
        QTRY_VERIFY_WITH_TIMEOUT(read_all(runs).contains("v19.jpg"), 20000);
        QTest::qWait(1000);
        QVERIFY2(line_count(runs) <= 8, read_all(runs).constData());
        QVERIFY(!read_all(runs).contains("v10.jpg"));
    }

    // Two grabs at most run at once, each at the lowest CPU priority.
    void at_most_two_grabs_at_once_at_the_lowest_priority()
    {
        const QString log = tmp.filePath(QStringLiteral("nice.txt"));
        const QString running = tmp.filePath(QStringLiteral("running"));
        QVERIFY(QDir().mkpath(running));
        // Each run notes its nice value and how many runs it saw at once.
        use_ffmpeg("r='" + running.toUtf8() + "'\ntouch \"$r/$$\"\n"
                   "echo \"$(cut -d' ' -f19 /proc/$$/stat) $(ls \"$r\" | wc -l)\" >> '" +
                   log.toUtf8() + "'\nsleep 1\nrm \"$r/$$\"\nexit 1\n");
        const QString dir = fresh_folder();
        QStringList clips;
        for (int i = 0; i < 6; ++i)
            clips << touch(dir, QStringLiteral("p%1.mp4").arg(i));
        ThumbStrip strip;
        strip.resize(1600, 150);
        strip.show();
        strip.set_clips(items_of(clips));
        QTRY_COMPARE_WITH_TIMEOUT(line_count(log), 6, 30000);
        int most = 0;
        for (const QByteArray& line : read_all(log).trimmed().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            QCOMPARE(fields.size(), 2);
            QCOMPARE(fields.at(0), QByteArray("19"));
            most = std::max(most, fields.at(1).toInt());
        }
        QCOMPARE(most, 2);
    }

    void a_picture_of_the_strip_for_review()
    {
        const QString dir = fresh_folder();
        const QString selected = QDir(dir).filePath(QStringLiteral("Ranked match – clutch.mp4"));
        const QString long_name =
            QDir(dir).filePath(QStringLiteral("Overtime ace with the last bullet 🎮🔥.mp4"));
        QVERIFY(QFile::copy(media_clip, selected));
        QVERIFY(QFile::copy(media_clip, long_name));
        const QString broken = touch(dir, QStringLiteral("<b>broken<b> recording.mp4"));

        ThumbStrip strip;
        strip.resize(640, 150);
        strip.set_selected(to_path(selected));
        strip.set_clips(items_of({selected, broken, long_name}));
        strip.show();
        QVERIFY(QTest::qWaitForWindowExposed(&strip));
        QTRY_VERIFY_WITH_TIMEOUT(
            shows_preview(tiles_of(strip).at(0)) && shows_preview(tiles_of(strip).at(2)), 120000);
        QTest::qWait(500);
        QVERIFY(!shows_preview(tiles_of(strip).at(1)));

        const QString out_dir =
            QCoreApplication::applicationDirPath() + QStringLiteral("/artefacts");
        QVERIFY(QDir().mkpath(out_dir));
        QVERIFY(strip.grab().save(out_dir + QStringLiteral("/thumb_strip.png")));
    }
};

VESK_TEST_GUI_MAIN(TestThumbStripPreviews)
#include "test_thumb_strip_previews.moc"
