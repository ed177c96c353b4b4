/*
 * Tests the clip file helpers on real files in a temporary folder. unique_clip_path picks the
 * first free name among "name", "name (1)", "name (2)" and so on. move_to_free_name and
 * place_saved_replay move OBS's saved replay to such a name without replacing anything, and
 * mirror_hard_link adds a hard link in another folder. fresh_replay gives each test its own
 * recording folder, and other_device_dir finds a folder on a second file system for the
 * cross-device cases, which are skipped when there is none.
 */
#include "obs_plugin/clip_files.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace vesk::obs_bridge;
using vesk::platform::MoveResult;

namespace {

bool write_file(const fs::path& p, const QByteArray& bytes)
{
    fs::create_directories(p.parent_path());
    QFile f(QString::fromStdString(p.string()));
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray read_file(const fs::path& p)
{
    QFile f(QString::fromStdString(p.string()));
    // The marker text makes a missing file fail a comparison instead of matching an expected empty
    // content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// A failed stat leaves the zeroed struct, so st_dev is 0 for a path that does not exist.
struct stat stat_of(const fs::path& p)
{
    struct stat st
    {};
    ::stat(p.c_str(), &st);
    return st;
}

} // namespace

class TestClipFiles : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    // Numbers the rec folders so that tests do not see each other's files.
    int counter = 0;

    // A fresh recording folder holding one replay as OBS saves it.
    fs::path fresh_replay(const QByteArray& bytes = "replay bytes")
    {
        const fs::path rec =
            fs::path(tmp.path().toStdString()) / ("rec" + std::to_string(++counter));
        const fs::path source = rec / "Replay 2026-07-03 14-05-09.mp4";
        write_file(source, bytes);
        return source;
    }

    // Empty when /dev/shm is missing (st_dev 0) or shares a device with the temporary folder;
    // otherwise a per-process folder there, which cleanupTestCase removes.
    fs::path other_device_dir()
    {
        struct stat shm = stat_of("/dev/shm");
        if (shm.st_dev == 0 || shm.st_dev == stat_of(tmp.path().toStdString()).st_dev)
            return {};
        const fs::path d = fs::path("/dev/shm") / ("vesk-clip-files-" + std::to_string(::getpid()));
        fs::create_directories(d);
        return d;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(tmp.isValid()); }

    void cleanupTestCase()
    {
        // The error_code overload keeps a missing folder from throwing.
        std::error_code ec;
        fs::remove_all(fs::path("/dev/shm") / ("vesk-clip-files-" + std::to_string(::getpid())),
                       ec);
    }

    void numbered_names_follow_what_is_taken()
    {
        const fs::path source = fresh_replay();
        const fs::path dir = source.parent_path();
        QCOMPARE(unique_clip_path(dir / "clip.mp4"), dir / "clip.mp4");
        write_file(dir / "clip.mp4", "a");
        QCOMPARE(unique_clip_path(dir / "clip.mp4"), dir / "clip (1).mp4");
        write_file(dir / "clip (1).mp4", "b");
        // Any existing entry takes a name: the folder at (2) and the dangling link at (3) push the
        // result on to (4).
        fs::create_directory(dir / "clip (2).mp4");                // a folder takes a name too
        fs::create_symlink(dir / "nowhere", dir / "clip (3).mp4"); // and a dangling link
        QCOMPARE(unique_clip_path(dir / "clip.mp4"), dir / "clip (4).mp4");
    }

    void a_second_clip_of_the_same_second_gets_the_next_number_and_nothing_is_replaced()
    {
        const fs::path first = fresh_replay("first");
        // The last argument picks the subfolder: true puts the clip in Game/, and false puts it in
        // the recording folder itself, as c shows.
        const PlacedClip a = place_saved_replay(first, "Game", "Game 07.03 14-05-09", true);
        QVERIFY(a.moved);
        QCOMPARE(a.path, first.parent_path() / "Game" / "Game 07.03 14-05-09.mp4");

        // Rewriting the same source path stands for OBS saving a new replay of the same second.
        write_file(first, "second");
        const PlacedClip b = place_saved_replay(first, "Game", "Game 07.03 14-05-09", true);
        QCOMPARE(b.path, first.parent_path() / "Game" / "Game 07.03 14-05-09 (1).mp4");
        write_file(first, "third");
        const PlacedClip c = place_saved_replay(first, "Game", "Game 07.03 14-05-09", false);
        QCOMPARE(c.path, first.parent_path() / "Game 07.03 14-05-09.mp4");
        QCOMPARE(read_file(a.path), QByteArray("first"));
        QCOMPARE(read_file(b.path), QByteArray("second"));
        QCOMPARE(read_file(c.path), QByteArray("third"));
        QVERIFY(!fs::exists(first));
    }

    void a_file_that_appears_after_the_check_takes_the_next_number()
    {
        const fs::path source = fresh_replay("mine");
        const fs::path wanted = source.parent_path() / "Game.mp4";
        int calls = 0;
        // Another program creates the chosen name just before our move.
        const MoveFunction racing = [&](const fs::path& from, const fs::path& to) {
            if (++calls == 1)
                write_file(to, "theirs");
            return vesk::platform::move_no_replace(from, to);
        };
        const auto moved = move_to_free_name(source, wanted, racing);
        QVERIFY(moved);
        QCOMPARE(*moved, source.parent_path() / "Game (1).mp4");
        QCOMPARE(read_file(wanted), QByteArray("theirs"));
        QCOMPARE(read_file(*moved), QByteArray("mine"));
    }

    void when_every_number_is_taken_the_replay_stays_where_obs_saved_it()
    {
        const fs::path source = fresh_replay("kept");
        const fs::path dir = source.parent_path() / "Full";
        fs::create_directories(dir);
        write_file(dir / "G.mp4", "0");
        // With G.mp4 and G (1) to G (9999) all taken, unique_clip_path returns the unnumbered
        // name, and place_saved_replay leaves the replay in place with moved false.
        for (int n = 1; n <= 9999; ++n)
            QFile(QString::fromStdString((dir / ("G (" + std::to_string(n) + ").mp4")).string()))
                .open(QIODevice::WriteOnly);
        QCOMPARE(unique_clip_path(dir / "G.mp4"), dir / "G.mp4");
        const PlacedClip placed = place_saved_replay(source, "Full", "G", true);
        QVERIFY(!placed.moved);
        QCOMPARE(placed.path, source);
        QCOMPARE(read_file(source), QByteArray("kept"));
        QCOMPARE(read_file(dir / "G.mp4"), QByteArray("0"));
        fs::remove_all(dir);
    }

    void mirror_links_share_the_clip_and_take_free_names()
    {
        const fs::path source = fresh_replay("clip");
        const fs::path mirror = source.parent_path() / "mirror" / "deeper";
        mirror_hard_link(source, mirror); // the folder is created
        const fs::path link = mirror / source.filename();
        // Equal inodes show a hard link rather than a copy.
        QCOMPARE(stat_of(link).st_ino, stat_of(source).st_ino);

        write_file(mirror / "Other.mp4", "other");
        const fs::path second = source.parent_path() / "Other.mp4";
        write_file(second, "second");
        // Other.mp4 in the mirror is a different file, so the link takes Other (1).mp4.
        mirror_hard_link(second, mirror);
        QCOMPARE(read_file(mirror / "Other.mp4"), QByteArray("other"));
        QCOMPARE(stat_of(mirror / "Other (1).mp4").st_ino, stat_of(second).st_ino);

        mirror_hard_link(source, fs::path()); // no folder: nothing, no crash
    }

    void cross_device_cases()
    {
        const fs::path other = other_device_dir();
        if (other.empty())
            QSKIP("/dev/shm is not on another file system here");
        const fs::path source = fresh_replay("across");
        // A recording folder on one device, the subfolder as a link to another.
        fs::create_directory_symlink(other, source.parent_path() / "Elsewhere");
        write_file(other / "G.mp4", "existing");
        const PlacedClip placed = place_saved_replay(source, "Elsewhere", "G", true);
        QVERIFY(placed.moved);
        QCOMPARE(placed.path.filename(), fs::path("G (1).mp4"));
        QCOMPARE(read_file(other / "G (1).mp4"), QByteArray("across"));
        QCOMPARE(read_file(other / "G.mp4"), QByteArray("existing"));
        QVERIFY(!fs::exists(source));

        // A mirror on another device: no link, no message, the clip untouched.
        const fs::path local = fresh_replay("local");
        // A hard link cannot span file systems, so nothing is created there.
        mirror_hard_link(local, other / "mirror");
        QVERIFY(!fs::exists(other / "mirror" / local.filename()));
        QCOMPARE(read_file(local), QByteArray("local"));
    }
};

VESK_TEST_MAIN(TestClipFiles)
#include "test_clip_files.moc"
