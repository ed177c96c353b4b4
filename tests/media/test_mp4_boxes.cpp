// The turn of a recording read from its MP4 or QuickTime header, held against what
// ffprobe reports for the same file: phone recordings of every quarter turn, mirrored
// ones, the index before or after the media data, a QuickTime file; and files the
// header reader must leave to ffprobe (another container, a cut-off or damaged file).
#include "media/preview/source_streams.h"
#include "media/tools/ffmpeg_locator.h"
#include "media/tools/mp4_boxes.h"
#include "model/paths.h"
#include "tests/media/preview_fixtures.h"
#include "tests/media/tool_test_helpers.h"
#include "tests/support/media_fixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <random>

using namespace vesk::media;
using namespace vesk::test;
using vesk::editor::to_path;

class TestMp4Boxes : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;

    QString file(const QString& name) const { return tmp.filePath(name); }

    static bool remux(const QString& from, const QString& to, const QStringList& extra = {})
    {
        QStringList args{"-v", "error", "-y", "-i", from, "-c", "copy"};
        args << extra << to;
        return run_tool(QStringLiteral("ffmpeg"), args, 120000).exit_code == 0;
    }

private Q_SLOTS:
    void reads_the_turn_ffprobe_reads_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("rotate");
        QTest::addColumn<bool>("mirrored");
        QTest::addColumn<QString>("shape"); // "" as written, "faststart", "mov"
        QTest::newRow("upright") << "upright.mp4" << 0 << false << "";
        QTest::newRow("quarter") << "q90.mp4" << 90 << false << "";
        QTest::newRow("half") << "h180.mp4" << 180 << false << "";
        QTest::newRow("three quarters") << "q270.mp4" << 270 << false << "";
        QTest::newRow("mirrored quarter") << "m90.mp4" << 90 << true << "";
        QTest::newRow("mirrored three quarters") << "m270.mp4" << 270 << true << "";
        QTest::newRow("index first") << "fs90.mp4" << 90 << false << "faststart";
        QTest::newRow("QuickTime") << "q270.mov" << 270 << false << "mov";
    }
    void reads_the_turn_ffprobe_reads()
    {
        QFETCH(QString, name);
        QFETCH(int, rotate);
        QFETCH(bool, mirrored);
        QFETCH(QString, shape);
        // Odd sizes, as phones and capture cards write them.
        const QString written = file(QStringLiteral("written-") + name + QStringLiteral(".mp4"));
        QVERIFY(make_rotated_clip(written, rotate, 1.3, 98, 74, mirrored));
        QString path = file(name);
        if (shape == QLatin1String("faststart"))
            QVERIFY(remux(written, path, {"-movflags", "+faststart"}));
        else if (shape == QLatin1String("mov"))
            QVERIFY(remux(written, path));
        else
            QVERIFY(QFile::rename(written, path));

        const auto probed = probe_stream_counts(find_ffprobe(), to_path(path), 60000);
        QVERIFY(probed);
        const auto read = read_mp4_video_turn(to_path(path));
        QVERIFY(read);
        QCOMPARE(read->rotation, probed->rotation);
        QCOMPARE(read->mirrored, probed->mirrored);
        QVERIFY2(std::fabs(read->duration - probed->duration) < 0.1,
                 qPrintable(QStringLiteral("%1 s against ffprobe's %2 s")
                                .arg(read->duration)
                                .arg(probed->duration)));
        // Every quarter turn reads as a turn.
        QCOMPARE(read->rotation == 0, rotate == 0);
    }

    // What the reader cannot vouch for goes to ffprobe: another container, a file cut
    // off before its index, bytes that are no box structure, a box claiming more than
    // the file holds, and no file at all.
    void leaves_other_files_to_ffprobe()
    {
        const QString clip = file(QStringLiteral("plain.mp4"));
        QVERIFY(make_rotated_clip(clip, 90, 1.0, 64, 48));
        const QString mkv = file(QStringLiteral("other.mkv"));
        QVERIFY(remux(clip, mkv));
        QVERIFY(!read_mp4_video_turn(to_path(mkv)));

        QFile whole(clip);
        QVERIFY(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = whole.readAll();
        const int moov = bytes.indexOf("moov");
        QVERIFY(moov > 4);
        const QString cut = file(QStringLiteral("cut.mp4"));
        QVERIFY(
            write_all(cut, bytes.left(moov + 200))); // the index begins, its video track is gone
        QVERIFY(!read_mp4_video_turn(to_path(cut)));

        std::mt19937 rng(7);
        QByteArray noise(4096, '\0');
        for (char& c : noise)
            c = static_cast<char>(rng() & 0xff);
        const QString random = file(QStringLiteral("noise.mp4"));
        QVERIFY(write_all(random, noise));
        QVERIFY(!read_mp4_video_turn(to_path(random)));

        // A first box that claims 4 GB.
        QByteArray huge = bytes;
        huge[0] = '\xff';
        const QString damaged = file(QStringLiteral("damaged.mp4"));
        QVERIFY(write_all(damaged, huge));
        QVERIFY(!read_mp4_video_turn(to_path(damaged)));

        QVERIFY(!read_mp4_video_turn(to_path(file(QStringLiteral("missing.mp4")))));
    }
};

QTEST_GUILESS_MAIN(TestMp4Boxes)
#include "test_mp4_boxes.moc"
