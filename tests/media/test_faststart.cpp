/*
 * Tests faststart_in_place and faststart_with, which rewrite an MP4 so its moov index comes before
 * mdat, and the ordered ffmpeg candidate list they try. initTestCase makes one clip, with moov
 * after mdat and one video plus two audio tracks, in a shared temporary directory. Each test
 * copies that clip into its own folder before changing it. Scripts from fake_ffmpeg and
 * write_script imitate ffmpeg runs that fail in chosen ways: a bad exit code, partial, empty or
 * missing output, no start, or a kill signal. Re-mux tests check that the .faststart.tmp.mp4 file
 * is gone afterwards, and failure tests check that the source is byte-for-byte unchanged.
 */
#include "media/tools/faststart.h"
#include "media/tools/ffmpeg_locator.h"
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
using vesk::editor::to_path;

class TestFaststart : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    QString plain_clip; // moov after mdat, one video and two audio tracks

    QString dir(const QString& name)
    {
        // Creates the folder on demand, so tests and data rows can reuse folder names.
        const QString d = tmp.filePath(name);
        QDir().mkpath(d);
        return d;
    }

    QString copy_of_clip(const QString& folder, const QString& name)
    {
        const QString path = QDir(dir(folder)).filePath(name);
        // QFile::copy refuses to overwrite, so the old copy is removed first. This lets reruns and
        // repeated data rows start from a fresh clip.
        QFile::remove(path);
        return QFile::copy(plain_clip, path) ? path : QString();
    }

    static QString temp_of(const QString& path)
    {
        // Gives the temporary output name for a clip, so a test can check that it was removed.
        return vesk::editor::to_qstring(faststart_temp_path(to_path(path)));
    }

    // A stand-in ffmpeg that leaves `temp_bytes` in its output (the last argument)
    // and exits with `code`; an empty `temp_bytes` writes nothing.
    QString fake_ffmpeg(const QString& name, int code, const QByteArray& temp_bytes = {},
                        bool write_empty = false)
    {
        // The loop leaves the last command-line argument in $last, which is where ffmpeg would be
        // told to write.
        QByteArray body = "for a; do last=\"$a\"; done\n";
        // The bytes go inside single quotes, so the content passed here must contain no single
        // quote.
        if (!temp_bytes.isEmpty())
            body += "printf '%s' '" + temp_bytes + "' > \"$last\"\n";
        else if (write_empty)
            body += ": > \"$last\"\n";
        body += "exit " + QByteArray::number(code) + "\n";
        return write_script(dir(QStringLiteral("fakes")), name, body);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        plain_clip = tmp.filePath(QStringLiteral("plain.mp4"));
        QVERIFY(make_test_clip(plain_clip, 2.0, 320, 240, 30.0, 30, 2));
        // The later "moov before mdat" checks only prove a move if the source starts with mdat
        // first.
        QCOMPARE(top_level_boxes(plain_clip).indexOf(QStringLiteral("mdat")) <
                     top_level_boxes(plain_clip).indexOf(QStringLiteral("moov")),
                 true);
    }

    // --- candidate list ---------------------------------------------------------

    void candidates_start_with_search_path_then_fixed_folders()
    {
        const QString fake = fake_ffmpeg(QStringLiteral("ffmpeg"), 1);
        // The fake's folder is the only PATH entry, so it must come first, followed by whichever
        // fixed /usr/local/bin and /usr/bin entries exist.
        ScopedEnv path("PATH", QFileInfo(fake).absolutePath().toUtf8());
        QStringList expected{fake};
        append_if_exists(expected, QStringLiteral("/usr/local/bin/ffmpeg"));
        append_if_exists(expected, QStringLiteral("/usr/bin/ffmpeg"));
        // The expected list goes through unique_candidates too, so a fixed entry that is the same
        // file as the PATH hit is counted once.
        QCOMPARE(ffmpeg_candidates(), unique_candidates(expected));
        QCOMPARE(ffmpeg_candidates().first(), fake);
    }

    void candidates_list_the_same_executable_once()
    {
        if (!QFileInfo::exists(QStringLiteral("/usr/bin/ffmpeg")))
            QSKIP("needs /usr/bin/ffmpeg");
        // /usr/bin on the search path reaches the same file as the fixed /usr/bin entry.
        ScopedEnv path("PATH", "/usr/bin");
        const QStringList list = ffmpeg_candidates();
        QCOMPARE(list.first(), QStringLiteral("/usr/bin/ffmpeg"));
        // The duplicate from the fixed folders is dropped, and the entry keeps its first-seen
        // position.
        QCOMPARE(list.count(QStringLiteral("/usr/bin/ffmpeg")), 1);
    }

    void candidates_without_search_path_are_the_fixed_folders()
    {
        ScopedEnv path("PATH", QByteArray(""));
        // With an empty PATH, find_ffmpeg finds nothing, but ffmpeg_candidates still lists the
        // fixed folders.
        QVERIFY(find_ffmpeg().isEmpty());
        QStringList expected;
        append_if_exists(expected, QStringLiteral("/usr/local/bin/ffmpeg"));
        append_if_exists(expected, QStringLiteral("/usr/bin/ffmpeg"));
        QCOMPARE(ffmpeg_candidates(), unique_candidates(expected));
    }

    void unique_candidates_resolve_links_but_keep_case()
    {
        const QString d = dir(QStringLiteral("dedupe"));
        const QString lower = write_script(d, QStringLiteral("ffmpeg"), "exit 0\n");
        const QString upper = write_script(d, QStringLiteral("FFMPEG"), "exit 0\n");
        const QString link = QDir(d).filePath(QStringLiteral("link-to-ffmpeg"));
        QVERIFY(QFile::link(lower, link));
        // The symlink, the "/./" spelling and the repeated entry all point to lower and are
        // dropped, while first-seen order is kept.
        const QString dotted = d + QStringLiteral("/./ffmpeg");

        // Two names differing in case are two files on this file system.
        QCOMPARE(unique_candidates({lower, link, upper, dotted, lower}),
                 QStringList({lower, upper}));
        // Case also stays significant in candidate_key.
        QVERIFY(candidate_key(lower) != candidate_key(upper));
        // Entries that do not exist are compared by their text, exactly.
        QCOMPARE(
            unique_candidates({QStringLiteral("/no/such/ffmpeg"), QStringLiteral("/no/such/FFMPEG"),
                               QStringLiteral("/no/such/ffmpeg")}),
            QStringList({QStringLiteral("/no/such/ffmpeg"), QStringLiteral("/no/such/FFMPEG")}));
    }

    void append_if_exists_checks_the_entry()
    {
        QStringList list;
        // A missing path adds nothing. An existing one is added as given, even when it is not a
        // program, as plain_clip shows.
        append_if_exists(list, QStringLiteral("/no/such/ffmpeg"));
        QVERIFY(list.isEmpty());
        append_if_exists(list, plain_clip);
        QCOMPARE(list, QStringList{plain_clip});
    }

    // --- names ------------------------------------------------------------------

    void temp_path_replaces_the_extension()
    {
        // Only the last extension is replaced, so a.b keeps its inner dot. The temporary name ends
        // in lower-case .mp4 even for a .MP4 source.
        QCOMPARE(faststart_temp_path(fs::path("/r/a.b.mp4")), fs::path("/r/a.b.faststart.tmp.mp4"));
        QCOMPARE(faststart_temp_path(fs::path("/r/clip.MP4")),
                 fs::path("/r/clip.faststart.tmp.mp4"));
    }

    void extension_rule_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        // Only exactly ".mp4" or ".MP4" is accepted. Mixed case, other containers and names
        // without an extension are refused.
        QTest::newRow("lower") << "clip.mp4" << true;
        QTest::newRow("upper") << "clip.MP4" << true;
        QTest::newRow("mixed") << "clip.Mp4" << false;
        QTest::newRow("mov") << "clip.mov" << false;
        QTest::newRow("none") << "clip" << false;
    }

    void extension_rule()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        QCOMPARE(faststart_accepts(to_path(name)), accepted);

        // A rejected name starts no process: the stand-in on the search path leaves a mark.
        const QString mark = tmp.filePath(QStringLiteral("ran-") + name);
        // The mark's name includes the row's file name, so each data row checks its own mark. The
        // script exits 1 and writes no output.
        const QString spy = write_script(dir(QStringLiteral("spy")), QStringLiteral("ffmpeg"),
                                         ": > '" + mark.toUtf8() + "'\nexit 1\n");
        const QString file = copy_of_clip(QStringLiteral("ext"), name);
        ScopedEnv path("PATH", QFileInfo(spy).absolutePath().toUtf8());
        const bool done = faststart_in_place(to_path(file));
        QCOMPARE(QFileInfo::exists(mark), accepted);
        QCOMPARE(done, accepted); // the real ffmpeg of the fixed folders follows the spy
        // Neither an accepted nor a refused name may leave the temporary file behind.
        QVERIFY(!QFileInfo::exists(temp_of(file)));
    }

    // --- re-mux -----------------------------------------------------------------

    void remux_moves_index_and_keeps_every_stream()
    {
        const QString file = copy_of_clip(QStringLiteral("remux"), QStringLiteral("replay.mp4"));
        const double before = probe_duration(file);
        QVERIFY(faststart_in_place(to_path(file)));
        const QStringList boxes = top_level_boxes(file);
        QVERIFY2(boxes.indexOf(QStringLiteral("moov")) >= 0 &&
                     boxes.indexOf(QStringLiteral("moov")) < boxes.indexOf(QStringLiteral("mdat")),
                 qPrintable(boxes.join(QLatin1Char(' '))));
        // ffmpeg's default stream selection keeps one stream per type, so two audio tracks here
        // show that every stream was carried over.
        QCOMPARE(stream_count(file, QStringLiteral("v")), 1);
        QCOMPARE(stream_count(file, QStringLiteral("a")), 2);
        // The duration must stay within 10 ms of the source's.
        QVERIFY(qAbs(probe_duration(file) - before) < 0.01);
        QVERIFY(!QFileInfo::exists(temp_of(file)));
    }

    void remux_handles_awkward_paths_data()
    {
        QTest::addColumn<QString>("name");
        // Each awkward name becomes a data row tagged with that name.
        for (const QString& n : awkward_names())
            QTest::newRow(qPrintable(n)) << n;
    }

    void remux_handles_awkward_paths()
    {
        QFETCH(QString, name);
        const QString file = copy_of_clip(QStringLiteral("awkward"), name);
        QVERIFY(faststart_in_place(to_path(file)));
        QVERIFY(top_level_boxes(file).indexOf(QStringLiteral("moov")) <
                top_level_boxes(file).indexOf(QStringLiteral("mdat")));
        QVERIFY(!QFileInfo::exists(temp_of(file)));
    }

    void relative_names_are_local_files_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("colon") << QStringLiteral("5:30.mp4");
        QTest::newRow("protocol-like") << QStringLiteral("concat:a.mp4");
    }

    void relative_names_are_local_files()
    {
        // Read as a URL, the source would fail to open; and the temporary output
        // "….faststart.tmp.mp4" would be written somewhere else.
        QFETCH(QString, name);
        // The data tag is part of the folder name, so the two rows work in separate directories
        // and the final listing sees only each row's own file.
        const QString folder = QStringLiteral("relative ") + QTest::currentDataTag();
        const QString file = copy_of_clip(folder, name);
        ScopedCurrentDir cwd(dir(folder));
        QVERIFY(cwd.ok());
        // The bare relative name is passed while the current folder holds the clip. The colon in
        // these names comes before any slash.
        QVERIFY(faststart_in_place(to_path(name)));
        QVERIFY(top_level_boxes(file).indexOf(QStringLiteral("moov")) <
                top_level_boxes(file).indexOf(QStringLiteral("mdat")));
        QCOMPARE(stream_count(file, QStringLiteral("a")), 2);
        // A folder holding only the clip shows that no temporary output was written next to it.
        QCOMPARE(QDir(dir(folder)).entryList(QDir::Files), QStringList{name});
    }

    void failing_first_candidate_then_second_succeeds()
    {
        const QString file = copy_of_clip(QStringLiteral("second"), QStringLiteral("clip.mp4"));
        // The first candidate leaves "partial" in the temporary output and exits 1. That leftover
        // must neither stop the second candidate nor survive it.
        const QString bad = fake_ffmpeg(QStringLiteral("bad-ffmpeg"), 1, "partial");
        // This test needs a real ffmpeg on the search path.
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        QVERIFY(!ffmpeg.isEmpty());
        QVERIFY(faststart_with(to_path(file), {bad, ffmpeg}));
        QVERIFY(top_level_boxes(file).indexOf(QStringLiteral("moov")) <
                top_level_boxes(file).indexOf(QStringLiteral("mdat")));
        QVERIFY(!QFileInfo::exists(temp_of(file)));
    }

    void every_candidate_failing_leaves_source_untouched_data()
    {
        QTest::addColumn<QStringList>("candidates");
        // The failure cases are: no candidate at all, a non-zero exit with output, a zero exit
        // with empty or missing output, a path that cannot start, a process killed by a signal,
        // and several of these tried in a row.
        QTest::newRow("none") << QStringList();
        QTest::newRow("exit 1 with output")
            << QStringList{fake_ffmpeg(QStringLiteral("f1"), 1, "junk")};
        QTest::newRow("exit 0, empty output")
            << QStringList{fake_ffmpeg(QStringLiteral("f2"), 0, {}, true)};
        QTest::newRow("exit 0, no output") << QStringList{fake_ffmpeg(QStringLiteral("f3"), 0)};
        QTest::newRow("cannot start") << QStringList{tmp.filePath(QStringLiteral("missing"))};
        // The script writes output before killing its own shell, so a partial temporary file
        // exists when it dies.
        QTest::newRow("killed by a signal")
            << QStringList{write_script(dir(QStringLiteral("fakes")), QStringLiteral("f4"),
                                        "for a; do last=\"$a\"; done\necho x > \"$last\"\n"
                                        "kill -9 $$\n")};
        QTest::newRow("all in a row") << QStringList{fake_ffmpeg(QStringLiteral("f5"), 1, "junk"),
                                                     fake_ffmpeg(QStringLiteral("f6"), 0),
                                                     tmp.filePath(QStringLiteral("missing"))};
    }

    void every_candidate_failing_leaves_source_untouched()
    {
        QFETCH(QStringList, candidates);
        const QString file = copy_of_clip(QStringLiteral("fail"), QStringLiteral("clip.mp4"));
        const QByteArray before = read_all(file);
        QVERIFY(!faststart_with(to_path(file), candidates));
        // All the bytes are compared, not just the size, so a source replaced by equal-length
        // output would still fail.
        QCOMPARE(read_all(file), before);
        QVERIFY(!QFileInfo::exists(temp_of(file)));
    }

    void real_ffmpeg_failing_on_a_non_video_leaves_it_untouched()
    {
        const QString file =
            QDir(dir(QStringLiteral("text"))).filePath(QStringLiteral("notes.mp4"));
        // A real ffmpeg given text instead of video takes the failure path through a real process.
        QVERIFY(write_all(file, "this is not a video\n"));
        QVERIFY(!faststart_in_place(to_path(file)));
        QCOMPARE(read_all(file), QByteArray("this is not a video\n"));
        QVERIFY(!QFileInfo::exists(temp_of(file)));
        // Only the source remains in the folder after the failed run.
        QCOMPARE(QDir(dir(QStringLiteral("text"))).entryList(QDir::Files),
                 QStringList{QStringLiteral("notes.mp4")});
    }
};

VESK_TEST_MAIN(TestFaststart)
#include "test_faststart.moc"
