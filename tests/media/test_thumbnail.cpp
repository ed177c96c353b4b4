/*
 * Tests the thumbnail tool against a real 2 s clip that initTestCase generates once in a temporary
 * folder. The argument builder is checked on its own, then extract_thumbnail and grab_thumbnail
 * run on copies of that clip. Each test copies the clip into its own subfolder, so a thumbnail
 * cached beside one copy cannot answer for another. Several tests empty PATH or point it at a
 * folder holding a scripted ffmpeg, which shows whether the tool ran at all. initTestCase must run
 * first because every copy reads from clip.
 */
#include "media/tools/thumbnail.h"
#include "model/paths.h"
#include "tests/media/tool_test_helpers.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace fs = std::filesystem;
using namespace vesk::media;
using namespace vesk::test;
using vesk::editor::thumbnail_path_for;
using vesk::editor::to_path;
using vesk::editor::to_qstring;

class TestThumbnail : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    // Empty until initTestCase succeeds; until then copy_clip fails and returns an empty string.
    QString clip; // 2 s, 320x240

    // Returns the new path, or an empty QString when the copy fails, for example when the target
    // already exists, because QFile::copy does not overwrite.
    QString copy_clip(const QString& folder, const QString& name)
    {
        QDir().mkpath(tmp.filePath(folder));
        const QString path = QDir(tmp.filePath(folder)).filePath(name);
        return QFile::copy(clip, path) ? path : QString();
    }

    // Width of the image's stream as a bare number; if ffprobe fails the output is empty and toInt
    // gives 0, so a failed probe shows up as a width mismatch.
    static int image_width(const QString& jpeg)
    {
        const ToolRun r = run_tool(QStringLiteral("ffprobe"),
                                   {QStringLiteral("-v"), QStringLiteral("error"),
                                    QStringLiteral("-show_entries"), QStringLiteral("stream=width"),
                                    QStringLiteral("-of"), QStringLiteral("csv=p=0"), jpeg});
        return QString::fromUtf8(r.out).trimmed().toInt();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        clip = tmp.filePath(QStringLiteral("source.mp4"));
        QVERIFY(make_test_clip(clip, 2.0, 320, 240, 30.0, 30, 0));
    }

    void arguments_write_one_image_to_the_exact_name()
    {
        // The %d in both names checks that paths are passed through literally and not treated as
        // sequence patterns.
        const QStringList args =
            thumbnail_args(fs::path("/c/a%d.mp4"), fs::path("/c/.veskthumbs/a%d.jpg"), 1.0, 320);
        QCOMPARE(args.last(), QStringLiteral("/c/.veskthumbs/a%d.jpg"));
        const int update = args.indexOf(QStringLiteral("-update"));
        // ffmpeg applies an option to the file that follows it, so -update must come after the
        // input to act on the output image.
        QVERIFY(update > args.indexOf(QStringLiteral("-i")));
        QCOMPARE(args.at(update + 1), QStringLiteral("1"));
        // The test runs under a decimal-comma locale.
        QCOMPARE(args.at(args.indexOf(QStringLiteral("-ss")) + 1), QStringLiteral("1.000"));
        QCOMPARE(args.at(args.indexOf(QStringLiteral("-vf")) + 1), QStringLiteral("scale=320:-2"));
        QCOMPARE(args.at(args.indexOf(QStringLiteral("-i")) + 1), QStringLiteral("/c/a%d.mp4"));
    }

    void grabs_once_and_then_serves_the_cached_file()
    {
        const QString c = copy_clip(QStringLiteral("grab"), QStringLiteral("clip.mp4"));
        const std::optional<fs::path> thumb = extract_thumbnail(to_path(c), 1.0, 160);
        QVERIFY(thumb);
        QCOMPARE(*thumb, thumbnail_path_for(to_path(c)));
        QCOMPARE(read_all(to_qstring(*thumb)).left(2), QByteArray("\xFF\xD8"));
        // The 320x240 source is scaled to the requested width of 160.
        QCOMPARE(image_width(to_qstring(*thumb)), 160);

        // Any later call, whatever time and width, returns the file without ffmpeg.
        ScopedEnv path("PATH", QByteArray(""));
        // With PATH empty, no ffmpeg can be found, so a result can only come from the cache; the
        // different time and width show that the cache depends on the clip alone.
        const std::optional<fs::path> again = extract_thumbnail(to_path(c), 0.0, 640);
        QVERIFY(again);
        QCOMPARE(*again, *thumb);
    }

    void any_file_at_the_thumbnail_path_is_the_cache()
    {
        const QString c = copy_clip(QStringLiteral("cached"), QStringLiteral("clip.mp4"));
        const fs::path t = thumbnail_path_for(to_path(c));
        fs::create_directories(t.parent_path());
        // Text, not an image: the test expects the file to be returned unchanged, so only its
        // existence counts.
        QVERIFY(write_all(to_qstring(t), "partial"));
        QCOMPARE(extract_thumbnail(to_path(c), 1.0, 320), std::optional<fs::path>(t));
    }

    void nothing_without_ffmpeg()
    {
        const QString c = copy_clip(QStringLiteral("noffmpeg"), QStringLiteral("clip.mp4"));
        ScopedEnv path("PATH", QByteArray(""));
        QVERIFY(!extract_thumbnail(to_path(c), 1.0, 320));
    }

    void failures_leave_no_thumbnail_data()
    {
        // Rows for three kinds of failure that must neither return a path nor leave a file at the
        // cache path.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content"); // empty: a copy of the 2 s clip
        QTest::addColumn<double>("seconds");
        // 30 s is past the end of the 2 s clip.
        QTest::newRow("time past the end") << "short.mp4" << QByteArray() << 30.0;
        QTest::newRow("text file named .mp4") << "notes.mp4" << QByteArray("not video\n") << 1.0;
        // An empty name means nothing is copied, so c stays at fail/missing.mp4, which is never
        // created.
        QTest::newRow("missing clip") << "" << QByteArray() << 1.0;
    }

    void failures_leave_no_thumbnail()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(double, seconds);
        QString c = tmp.filePath(QStringLiteral("fail/missing.mp4"));
        if (!name.isEmpty()) {
            c = copy_clip(QStringLiteral("fail"), name);
            // Replaces the copied clip's bytes with the given text.
            if (!content.isEmpty())
                QVERIFY(write_all(c, content));
        }
        QVERIFY(!extract_thumbnail(to_path(c), seconds, 320));
        // A file left here would be served as the thumbnail by every later call.
        QVERIFY(!fs::exists(thumbnail_path_for(to_path(c))));
    }

    // Only a run killed at the limit counts as out of time; a killed run leaves no part
    // of an image to be taken for the cached thumbnail.
    void a_run_out_of_time_is_told_from_a_failure_data()
    {
        // A non-empty body is written as an executable named ffmpeg in a folder that becomes the
        // whole PATH.
        QTest::addColumn<QByteArray>("ffmpeg"); // the stand-in's body; empty: no ffmpeg
        QTest::addColumn<int>("limit_ms");
        QTest::addColumn<bool>("timed_out");
        // Keeps the last argument, which is the output path, strips a leading "file:" and writes a
        // few bytes there, as a run cut off mid-write would.
        const QByteArray part_of_an_image =
            "for a; do last=$a; done\nprintf '\\377\\330\\377\\340' > \"${last#file:}\"\n";
        // Sleeps far longer than the 1000 ms limit, so the run is killed and must be reported as
        // timed out.
        QTest::newRow("hung after part of the image") << part_of_an_image + "exec /bin/sleep 60\n"
                                                       << 1000 << true;
        QTest::newRow("error exit after part of the image")
            << part_of_an_image + "exit 1\n" << kThumbnailRunLimitMs << false;
        // Succeeds without writing anything, so there is no image, yet it did not time out.
        QTest::newRow("ends well, no frame") << QByteArray("exit 0\n") << kThumbnailRunLimitMs
                                             << false;
        QTest::newRow("no ffmpeg") << QByteArray() << kThumbnailRunLimitMs << false;
    }
    void a_run_out_of_time_is_told_from_a_failure()
    {
        QFETCH(QByteArray, ffmpeg);
        QFETCH(int, limit_ms);
        QFETCH(bool, timed_out);
        // The row tag in the folder names gives every row a fresh copy and its own script folder,
        // since a second copy to the same path would fail.
        const QString c = copy_clip(QStringLiteral("limit-%1").arg(QTest::currentDataTag()),
                                    QStringLiteral("clip.mp4"));
        const QString bin = tmp.filePath(QStringLiteral("limit-bin-%1").arg(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(bin));
        if (!ffmpeg.isEmpty())
            QVERIFY(!write_script(bin, QStringLiteral("ffmpeg"), ffmpeg).isEmpty());
        // Only the script folder is searched, so the script is the only ffmpeg found, or none is
        // found for the last row.
        ScopedEnv path("PATH", bin.toUtf8());
        const ThumbnailGrab grab = grab_thumbnail(to_path(c), 1.0, 320, limit_ms);
        QVERIFY(!grab.file);
        QCOMPARE(grab.timed_out, timed_out);
        // Even after the script wrote partial bytes, nothing may remain at the cache path.
        QVERIFY(!fs::exists(thumbnail_path_for(to_path(c))));
    }

    void awkward_paths_data()
    {
        QTest::addColumn<QString>("name");
        for (const QString& n : awkward_names())
            QTest::newRow(qPrintable(n)) << n;
    }

    void awkward_paths()
    {
        QFETCH(QString, name);
        const QString c = copy_clip(QStringLiteral("awkward"), name);
        // Half a second in and 120 wide, inside the 2 s clip.
        const std::optional<fs::path> thumb = extract_thumbnail(to_path(c), 0.5, 120);
        QVERIFY(thumb);
        QCOMPARE(*thumb, thumbnail_path_for(to_path(c)));
        QVERIFY(fs::is_regular_file(*thumb));
    }

    void relative_names_are_local_files_data()
    {
        QTest::addColumn<QString>("name");
        // Names that ffmpeg could otherwise read as a protocol prefix or as standard input.
        QTest::newRow("colon") << QStringLiteral("5:30.mp4");
        QTest::newRow("dash") << QStringLiteral("-");
        QTest::newRow("colon in the folder") << QStringLiteral("take:2/clip.mp4");
    }

    void relative_names_are_local_files()
    {
        QFETCH(QString, name);
        const QString base = tmp.filePath(QStringLiteral("relative"));
        // The name may include a folder, as in "take:2/clip.mp4", so the file's parent is created.
        QVERIFY(QDir().mkpath(QFileInfo(QDir(base).filePath(name)).absolutePath()));
        QVERIFY(QFile::copy(clip, QDir(base).filePath(name)));
        // The working directory becomes base, so the relative name passed below resolves to the
        // copied file.
        ScopedCurrentDir cwd(base);
        QVERIFY(cwd.ok());
        const std::optional<fs::path> thumb = extract_thumbnail(to_path(name), 0.5, 120);
        QVERIFY(thumb);
        QCOMPARE(*thumb, thumbnail_path_for(to_path(name)));
        QCOMPARE(read_all(to_qstring(*thumb)).left(2), QByteArray("\xFF\xD8"));
    }

    void percent_in_the_name_is_not_a_sequence_pattern()
    {
        const QString c = copy_clip(QStringLiteral("pattern"), QStringLiteral("shot%03d.mp4"));
        const std::optional<fs::path> thumb = extract_thumbnail(to_path(c), 0.5, 120);
        QVERIFY(thumb);
        // The cache folder must hold exactly one file whose name keeps the literal %03d.
        QCOMPARE(QDir(tmp.filePath(QStringLiteral("pattern/.veskthumbs"))).entryList(QDir::Files),
                 QStringList{QStringLiteral("shot%03d.jpg")});
    }
};

VESK_TEST_MAIN(TestThumbnail)
#include "test_thumbnail.moc"
