/*
 * Tests move_no_replace and make_hard_link on real files. Each case writes seeded random content
 * into a QTemporaryDir shared by the whole class, calls the function, then checks the result code
 * and reads the files back byte for byte. Cross-device cases need OtherDeviceDir, which uses
 * /dev/shm only when stat shows it on a different device from the temporary folder, and they skip
 * otherwise. FileSizeLimit lowers RLIMIT_FSIZE for one scope so that a cross-device copy fails
 * part-way. check_move_semantics holds the shared checks, so same-device and cross-device moves
 * must obey the same rules.
 */
#include "platform/file_moves.h"
#include "tests/support/test_env.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using vesk::platform::make_hard_link;
using vesk::platform::move_no_replace;
using vesk::platform::MoveResult;

namespace {

// A fixed seed gives the same bytes on every run. The different seeds used below (7, 8, 9) keep
// the clips distinct, so a comparison shows which clip ended up at a path.
QByteArray random_bytes(int size, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray b(size, Qt::Uninitialized);
    for (char& c : b)
        c = static_cast<char>(gen.bounded(256));
    return b;
}

bool write_file(const fs::path& p, const QByteArray& bytes)
{
    QFile f(QString::fromStdString(p.string()));
    // True only when every byte was written; a short write counts as failure.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray read_file(const fs::path& p)
{
    QFile f(QString::fromStdString(p.string()));
    // An unreadable file gives a marker that no test content equals, so a missing file fails the
    // comparison instead of matching an empty array.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

dev_t device_of(const fs::path& p)
{
    struct stat st
    {};
    // Gives 0 when stat fails; OtherDeviceDir takes 0 for /dev/shm to mean it cannot be used.
    return ::stat(p.c_str(), &st) == 0 ? st.st_dev : 0;
}

ino_t inode_of(const fs::path& p)
{
    struct stat st
    {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A folder on another file system than the test's temporary folder, or empty.
class OtherDeviceDir
{
public:
    explicit OtherDeviceDir(const fs::path& near)
    {
        // Returns with dir_ empty when /dev/shm is missing or sits on the same device as `near`;
        // valid() is then false and callers skip.
        if (device_of("/dev/shm") == 0 || device_of("/dev/shm") == device_of(near))
            return;
        // QTemporaryDir replaces XXXXXX with a unique suffix and removes the folder when dir_ is
        // destroyed.
        dir_ = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/vesk-moves-XXXXXX"));
        if (!dir_->isValid())
            dir_.reset();
    }
    bool valid() const { return dir_ != nullptr; }
    // Dereferences dir_, so call it only after valid() has returned true.
    fs::path path() const { return fs::path(dir_->path().toStdString()); }

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

// Limits the size of files this process may write, for the life of the object, so a
// copy fails part-way through as it would on a full disk.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // test process. Only the soft limit is lowered.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = old_;
        lim.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    // Restores the old limit and the old signal handler, so writes after the scope are unlimited
    // again.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

} // namespace

class TestFileMoves : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    fs::path root() const { return fs::path(tmp.path().toStdString()); }

    // Checks a move into `dest_dir`: the plain move, then the refusal to replace.
    void check_move_semantics(const fs::path& dest_dir)
    {
        // 300017 bytes from seed 7; the second clip uses seed 8, so swapped contents would show
        // up.
        const QByteArray clip = random_bytes(300000 + 17, 7);
        const fs::path src = root() / "Replay 2026-07-03 14-05-09.mp4";
        QVERIFY(write_file(src, clip));
        const fs::path dst = dest_dir / "Game 07.03 14-05-09.mp4";
        // The move must report Moved, remove the source, and leave the target holding exactly the
        // first clip.
        QCOMPARE(move_no_replace(src, dst), MoveResult::Moved);
        QVERIFY(!fs::exists(src));
        QCOMPARE(read_file(dst), clip);

        // A second clip aimed at the same name leaves the first byte-identical.
        const QByteArray other = random_bytes(1000, 8);
        QVERIFY(write_file(src, other));
        // A second move to the same name must report TargetExists and leave both files as they
        // were: dst keeps clip and src keeps other.
        QCOMPARE(move_no_replace(src, dst), MoveResult::TargetExists);
        QCOMPARE(read_file(dst), clip);
        QCOMPARE(read_file(src), other);

        // A folder of that name is not replaced either.
        const fs::path folder = dest_dir / "taken";
        fs::create_directory(folder);
        // Only "not Moved" is required, whichever failure code comes back; the folder must survive
        // and the source must keep its bytes.
        QVERIFY(move_no_replace(src, folder) != MoveResult::Moved);
        QVERIFY(fs::is_directory(folder));
        QCOMPARE(read_file(src), other);
        // Removes the leftover source so later cases that use the same name start clean.
        fs::remove(src);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(tmp.isValid()); }

    void same_file_system_moves_never_replace()
    {
        fs::create_directories(root() / "same");
        check_move_semantics(root() / "same");
    }

    void cross_device_moves_never_replace()
    {
        OtherDeviceDir other(root());
        if (!other.valid())
            QSKIP("/dev/shm is not on another file system here");
        check_move_semantics(other.path());
    }

    void cross_device_copy_keeps_the_mode()
    {
        OtherDeviceDir other(root());
        if (!other.valid())
            QSKIP("/dev/shm is not on another file system here");
        const fs::path src = root() / "mode.mp4";
        QVERIFY(write_file(src, "x"));
        // Sets the mode to 0640, so a copy made with a default mode would not match.
        fs::permissions(src,
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        const fs::path dst = other.path() / "mode.mp4";
        QCOMPARE(move_no_replace(src, dst), MoveResult::Moved);
        // Masking with perms::all compares only the permission bits.
        QCOMPARE(fs::status(dst).permissions() & fs::perms::all,
                 fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }

    void failed_cross_device_copy_removes_its_partial_target()
    {
        OtherDeviceDir other(root());
        if (!other.valid())
            QSKIP("/dev/shm is not on another file system here");
        // 1 MiB against a 64 KiB limit: the copy goes over the limit after 65536 bytes, so it has
        // to fail.
        const QByteArray clip = random_bytes(1 << 20, 9);
        const fs::path src = root() / "big.mp4";
        QVERIFY(write_file(src, clip));
        const fs::path dst = other.path() / "big.mp4";
        MoveResult result;
        {
            FileSizeLimit limit(64 * 1024); // like a disk that fills up mid-copy
            // Called inside the scope; the limit is lifted again before the checks read any files.
            result = move_no_replace(src, dst);
        }
        // A failed copy must report Failed, leave nothing at dst, and leave the source intact.
        QCOMPARE(result, MoveResult::Failed);
        QVERIFY(!fs::exists(dst));
        QCOMPARE(read_file(src), clip);
    }

    void missing_source_fails_and_creates_nothing()
    {
        const fs::path dst = root() / "never.mp4";
        // A missing source gives Failed and creates no destination, including when the destination
        // folder does not exist.
        QCOMPARE(move_no_replace(root() / "absent.mp4", dst), MoveResult::Failed);
        QVERIFY(!fs::exists(dst));
        QCOMPARE(move_no_replace(root() / "absent.mp4", root() / "no-such-folder" / "x.mp4"),
                 MoveResult::Failed);
    }

    void hard_link_shares_the_inode_and_never_replaces()
    {
        const fs::path clip = root() / "linked.mp4";
        QVERIFY(write_file(clip, "clip"));
        const fs::path link = root() / "mirror.mp4";
        QVERIFY(make_hard_link(clip, link));
        // A shared inode proves a hard link rather than a copy.
        QCOMPARE(inode_of(link), inode_of(clip));

        const fs::path busy = root() / "busy.mp4";
        QVERIFY(write_file(busy, "other"));
        // A link onto an existing file must be refused, and that file's bytes must stay as they
        // were.
        QVERIFY(!make_hard_link(clip, busy));
        QCOMPARE(read_file(busy), QByteArray("other"));

        OtherDeviceDir other(root());
        // Hard links cannot span file systems, so a link into the other device must fail; this
        // check is left out when there is no other device.
        if (other.valid())
            QVERIFY(!make_hard_link(clip, other.path() / "linked.mp4"));
    }
};

VESK_TEST_MAIN(TestFileMoves)
#include "test_file_moves.moc"
