// State files with something else planted at their path: reads take only a regular
// file and never wait on a FIFO, writes replace the path itself and never write
// through a link, and nothing is left behind.

#include "platform/state_files.h"
#include "tests/support/planted_files.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>


using namespace vesk::platform;
using vesk::test::Plant;

namespace fs = std::filesystem;

namespace {

// Lists every entry in the folder, hidden and system ones included, except the state file itself.
// Any name left over means a temporary file or link was left behind.
QStringList leftovers(const fs::path& folder, const QString& keep)
{
    QStringList names = QDir(QFile::decodeName(folder.c_str()))
                            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                       QDir::NoDotAndDotDot);
    names.removeAll(keep);
    return names;
}

} // namespace

class TestStateFiles : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    int row = 0;

    // A fresh folder for each case, so leftovers are easy to see.
    fs::path case_folder()
    {
        // row goes up on each call, so cases get case1, case2 and so on inside the one temporary
        // folder, each with an empty state subfolder.
        const fs::path dir = fs::path(tmp.path().toStdString()) / ("case" + std::to_string(++row));
        fs::create_directories(dir / "state");
        return dir;
    }

private Q_SLOTS:
    void reads_take_only_a_regular_file_data()
    {
        QTest::addColumn<Plant>("plant");
        QTest::addColumn<int>("links");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("bytes");
        // With links refused, every planted kind reads as NotRegular with no bytes. With links
        // followed, a link to a file gives its target's bytes, a dangling link reads as Missing,
        // and a FIFO is still refused.
        const int refuse = int(LinkAtPath::NotAFile), follow = int(LinkAtPath::Follow);
        for (Plant p : {Plant::LinkToFile, Plant::DanglingLink, Plant::Fifo, Plant::Folder})
            QTest::newRow(vesk::test::plant_name(p))
                << p << refuse << int(StateRead::NotRegular) << QByteArray();
        QTest::newRow("followed link to a file")
            << Plant::LinkToFile << follow << int(StateRead::Ok)
            << vesk::test::planted_target_bytes();
        QTest::newRow("followed dangling link")
            << Plant::DanglingLink << follow << int(StateRead::Missing) << QByteArray();
        QTest::newRow("FIFO, links followed")
            << Plant::Fifo << follow << int(StateRead::NotRegular) << QByteArray();
    }

    void reads_take_only_a_regular_file()
    {
        QFETCH(Plant, plant);
        QFETCH(int, links);
        const fs::path dir = case_folder();
        const fs::path file = dir / "state" / "clips_auth.json";
        const auto planted = vesk::test::plant_at(file, plant, dir / "outside");
        // Set through call_without_hanging when the read does not return; opening a FIFO for
        // reading blocks until a writer appears.
        bool hung = false;
        const StateFileBytes read = vesk::test::call_without_hanging(
            planted, [=] { return read_state_file(file, 1024 * 1024, LinkAtPath(links)); }, &hung);
        QVERIFY2(!hung, "the read waited on what was planted");
        QTEST(int(read.status), "status");
        QTEST(read.bytes, "bytes");
        // Every status other than Ok must come with an error message.
        if (read.status != StateRead::Ok)
            QVERIFY(!read.error.isEmpty());
    }

    void reads_of_files_missing_too_large_and_at_the_bound()
    {
        const fs::path dir = case_folder();
        const fs::path file = dir / "state" / "queue.json";
        // A missing file and a missing parent folder both read as Missing.
        QCOMPARE(read_state_file(file, 10).status, StateRead::Missing);
        QCOMPARE(read_state_file(dir / "no-folder" / "queue.json", 10).status, StateRead::Missing);
        QFile f(QFile::decodeName(file.c_str()));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("0123456789");
        f.close();
        // The size bound is inclusive: a 10-byte file reads with a limit of 10 and is TooLarge at
        // 9, and no partial bytes are returned.
        const StateFileBytes at_bound = read_state_file(file, 10);
        QCOMPARE(at_bound.status, StateRead::Ok);
        QCOMPARE(at_bound.bytes, QByteArray("0123456789"));
        QCOMPARE(read_state_file(file, 9).status, StateRead::TooLarge);
        QCOMPARE(read_state_file(file, 9).bytes, QByteArray());
    }

    void writes_replace_the_path_itself_data()
    {
        QTest::addColumn<Plant>("plant");
        QTest::addColumn<bool>("written");
        QTest::newRow("symlink to a file") << Plant::LinkToFile << true;
        QTest::newRow("dangling symlink") << Plant::DanglingLink << true;
        QTest::newRow("FIFO") << Plant::Fifo << false;
        QTest::newRow("folder") << Plant::Folder << false;
    }

    void writes_replace_the_path_itself()
    {
        QFETCH(Plant, plant);
        QFETCH(bool, written);
        // Each planted kind is tried under both access modes, each in a fresh case folder.
        for (StateAccess access : {StateAccess::Default, StateAccess::OwnerOnly}) {
            const fs::path dir = case_folder();
            const fs::path file = dir / "state" / "clips_auth.json";
            const auto planted = vesk::test::plant_at(file, plant, dir / "outside");
            QString error;
            // A link at the path, dangling or not, is replaced and the write succeeds; a FIFO or a
            // folder at the path makes it fail.
            QCOMPARE(replace_state_file(file, "{\"token\":\"t\"}", access, &error), written);
            // Whatever the outcome, the thing the planted link pointed at must stay unchanged.
            vesk::test::verify_target_untouched(planted);
            if (written) {
                vesk::test::verify_link_replaced(planted);
                QCOMPARE(read_state_file(file, 1024).bytes, QByteArray("{\"token\":\"t\"}"));
                if (access == StateAccess::OwnerOnly)
                    QCOMPARE(vesk::test::lstat_mode(file) & 0777, mode_t(0600));
            } else {
                QVERIFY(error.startsWith(QStringLiteral("Cannot write ")));
            }
            // Neither a write nor a refusal may leave a temporary file in the state folder.
            QCOMPARE(leftovers(dir / "state", QStringLiteral("clips_auth.json")), QStringList());
        }
    }

    void a_followed_link_writes_its_target_and_stays()
    {
        const fs::path dir = case_folder();
        const fs::path file = dir / "state" / "project.veskproj";
        const auto planted = vesk::test::plant_at(file, Plant::LinkToFile, dir / "outside");
        // With Follow, the path stays a link and the new bytes land in its target; a dangling
        // link's target is created by the write.
        QVERIFY(replace_state_file(file, "new", StateAccess::Default, nullptr, LinkAtPath::Follow));
        QVERIFY(S_ISLNK(vesk::test::lstat_mode(file)));
        QCOMPARE(read_state_file(planted.target, 100).bytes, QByteArray("new"));
        QCOMPARE(vesk::test::lstat_mode(planted.target) & 0777, mode_t(0644)); // mode kept
        const auto dangling = vesk::test::plant_at(dir / "state" / "new.veskproj",
                                                   Plant::DanglingLink, dir / "outside");
        QVERIFY(replace_state_file(dangling.path, "first", StateAccess::Default, nullptr,
                                   LinkAtPath::Follow));
        QCOMPARE(read_state_file(dangling.target, 100).bytes, QByteArray("first"));
    }

    // A write that cannot finish keeps the old file and leaves no temporary file.
    void a_failed_write_keeps_the_old_file_and_leaves_nothing()
    {
        const fs::path dir = case_folder();
        const fs::path file = dir / "state" / "queue.json";
        QVERIFY(replace_state_file(file, "old"));
        // With its write bit removed, the state folder cannot take any new entry, so the
        // replacement cannot finish.
        QFile::setPermissions(QFile::decodeName((dir / "state").c_str()),
                              QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        const bool root = ::geteuid() == 0;
        QString error;
        const bool wrote = replace_state_file(file, "new", StateAccess::Default, &error);
        // Write permission comes back before any check or skip, so later code and the temporary
        // folder cleanup can change the folder again.
        QFile::setPermissions(QFile::decodeName((dir / "state").c_str()),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner);
        // Root ignores the permission bits, so the write may succeed and the checks below would
        // not hold.
        if (root)
            QSKIP("root writes into a read-only folder");
        QVERIFY(!wrote);
        QVERIFY(!error.isEmpty());
        QCOMPARE(read_state_file(file, 100).bytes, QByteArray("old"));
        QCOMPARE(leftovers(dir / "state", QStringLiteral("queue.json")), QStringList());
    }
};

VESK_TEST_MAIN(TestStateFiles)
#include "test_state_files.moc"
