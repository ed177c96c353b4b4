/*
 * Tests write_json_atomic and read_json_file directly, and through PendingQueue, which uses the
 * same helpers for its queue file. Every slot works inside the one QTemporaryDir owned by the test
 * object. Files are planted with the local byte helpers and read back through the helpers under
 * test, or the other way round. Data-driven slots pair a _data function that defines columns and
 * rows with a body that fetches one row per run. Together they cover indented round trips, null
 * documents for unreadable or oversized input, the exact size bound, and a link, FIFO or folder
 * sitting where the file belongs.
 */
#include "model/paths.h"
#include "sharing/json_file.h"
#include "sharing/pending_queue.h"
#include "tests/support/planted_files.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <unistd.h>

using namespace vesk::queue;
using vesk::test::Plant;
using vesk::editor::to_path;

namespace {

// Writes exactly these bytes, truncating any older content, so a test can plant text the JSON
// helpers would never produce. It is false if the open fails or the write returns a different
// count.
bool write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A failed open gives an empty array, so a missing file and an empty file compare the same here.
QByteArray read_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// tmp lives as long as the test object, so fixed names such as bad.json are reused and overwritten
// from row to row.
class TestJsonFile : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;

private Q_SLOTS:
    // The array row holds the same object twice, with accented, CJK and emoji text to exercise
    // UTF-8. The other rows are an object holding an array and an empty array.
    void round_trips_objects_and_arrays_in_the_indented_form_data()
    {
        QTest::addColumn<QJsonDocument>("doc");
        QJsonObject alias;
        alias.insert(QStringLiteral("path"), QStringLiteral("C:/Games/Zoë/game.exe"));
        alias.insert(QStringLiteral("alias"), QStringLiteral("Spiel 片段 🎮"));
        QJsonArray aliases;
        aliases.append(alias);
        aliases.append(alias);
        QTest::newRow("array") << QJsonDocument(aliases);
        QJsonObject top;
        top.insert(QStringLiteral("clips"), QJsonArray{alias});
        QTest::newRow("object") << QJsonDocument(top);
        QTest::newRow("empty array") << QJsonDocument(QJsonArray());
    }
    void round_trips_objects_and_arrays_in_the_indented_form()
    {
        QFETCH(QJsonDocument, doc);
        // The data tag goes into the name, so each row writes its own file; the spaces in the name
        // stay in it.
        const QString file = tmp.filePath(QStringLiteral("round trip %1.json"))
                                 .arg(QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(write_json_atomic(to_path(file), doc));
        // The bytes on disk must equal Qt's indented serialisation exactly, not merely parse to an
        // equal document.
        QCOMPARE(read_bytes(file), doc.toJson(QJsonDocument::Indented));
        QCOMPARE(read_json_file(to_path(file)), doc);
        // Only the file itself is left in the folder: no temporary sibling.
        const QStringList left = QDir(tmp.path())
                                     .entryList({QFileInfo(file).fileName() + QStringLiteral("*")},
                                                QDir::Files | QDir::Hidden);
        // The pattern is the file name followed by a wildcard, with hidden entries included, so
        // any sibling whose name starts with the file name also shows up and breaks the
        // single-entry match.
        QCOMPARE(left, QStringList{QFileInfo(file).fileName()});
    }

    void unreadable_files_give_a_null_document_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // Each row must read as null: a truncated document, zero bytes, bytes that are not text,
        // and a complete value followed by more text.
        QTest::newRow("invalid JSON") << QByteArray("{\"clips\": [");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("binary") << QByteArray("\x00\x01\xff\xfe", 4);
        QTest::newRow("trailing garbage") << QByteArray("{} x");
        // A valid document just over the bound is refused unread.
        QByteArray big = "{\"pad\": \"";
        // The string value alone has kMaxJsonFileBytes bytes. With the 9-byte opening and 2-byte
        // closing, the file is kMaxJsonFileBytes + 11 bytes, so it is over the bound although it
        // parses.
        big.append(QByteArray(static_cast<int>(kMaxJsonFileBytes), 'x'));
        big.append("\"}");
        QTest::newRow("over the bound") << big;
    }
    void unreadable_files_give_a_null_document()
    {
        QFETCH(QByteArray, bytes);
        // Every row reuses this name, which relies on write_bytes truncating the previous row's
        // content.
        const QString file = tmp.filePath(QStringLiteral("bad.json"));
        QVERIFY(write_bytes(file, bytes));
        QVERIFY(read_json_file(to_path(file)).isNull());
    }

    void a_document_at_the_bound_is_read()
    {
        QByteArray bytes = "[\"";
        // The two-byte opening, the two-byte closing and kMaxJsonFileBytes - 4 filler bytes add up
        // to exactly the bound. For a bound of 10, that is `["yyyyyy"]`. A file of exactly that
        // size must still be read.
        bytes.append(QByteArray(static_cast<int>(kMaxJsonFileBytes) - 4, 'y'));
        bytes.append("\"]");
        QCOMPARE(bytes.size(), kMaxJsonFileBytes);
        const QString file = tmp.filePath(QStringLiteral("at bound.json"));
        QVERIFY(write_bytes(file, bytes));
        const QJsonDocument doc = read_json_file(to_path(file));
        QVERIFY(doc.isArray());
        QCOMPARE(doc.array().at(0).toString().size(), kMaxJsonFileBytes - 4);
    }

    void missing_files_and_folders_give_a_null_document()
    {
        QVERIFY(read_json_file(to_path(tmp.filePath(QStringLiteral("none.json")))).isNull());
        // A folder given as the path must also yield a null document.
        QVERIFY(read_json_file(to_path(tmp.path())).isNull());
    }

    // Something planted at "queue.json" (or an alias file) in place of the file: the
    // dock's poll reads an empty queue at once instead of hanging on a FIFO or reading
    // through a link. A queue change refuses to write over what the reader refused; an
    // alias export replaces a link with a file of its own. A link's target stays as it
    // was.
    void planted_entries_at_the_queue_path_data()
    {
        QTest::addColumn<Plant>("plant");
        QTest::addColumn<bool>("written");
        QTest::newRow("symlink to a file") << Plant::LinkToFile << true;
        QTest::newRow("dangling symlink") << Plant::DanglingLink << true;
        QTest::newRow("FIFO") << Plant::Fifo << false;
        QTest::newRow("folder") << Plant::Folder << false;
    }

    // The written column describes only the alias file. The queue's add must fail for every kind
    // of plant.
    void planted_entries_at_the_queue_path()
    {
        QFETCH(Plant, plant);
        QFETCH(bool, written); // the alias file
        // Each row gets its own folder, so an entry planted by an earlier row cannot affect this
        // one.
        const std::filesystem::path dir =
            to_path(tmp.filePath(QStringLiteral("planted-") + QString::fromLatin1(QTest::currentDataTag())));
        std::filesystem::create_directories(dir);
        const QString clip = tmp.filePath(QStringLiteral("clip.mp4"));
        QVERIFY(write_bytes(clip, "video"));

        // The queue, through its own handle.
        const auto queue_file = vesk::test::plant_at(dir / "queue.json", plant, dir / "outside");
        // The queue is built on the planted path itself, so list and add meet the plant through
        // the queue's own code.
        PendingQueue queue(queue_file.path);
        bool hung = false;
        const auto items =
            vesk::test::call_without_hanging(queue_file, [&] { return queue.list(); }, &hung);
        QVERIFY2(!hung, "listing the queue waited on what was planted");
        QVERIFY(items.empty());
        QString error;
        // add fails even in the link rows, where the alias write below succeeds, and its error
        // carries the fixed prefix.
        QVERIFY(!queue.add(to_path(clip), {}, &error));
        QVERIFY2(error.startsWith(QStringLiteral("The clips queue was not changed: ")),
                 qPrintable(error));
        vesk::test::verify_target_untouched(queue_file);
        // The entry's own type is unchanged: a FIFO, a folder, or for both link rows still a link.
        // So add neither replaced nor followed it.
        QCOMPARE(vesk::test::lstat_mode(queue_file.path) & S_IFMT,
                 plant == Plant::Fifo     ? mode_t(S_IFIFO)
                 : plant == Plant::Folder ? mode_t(S_IFDIR)
                                          : mode_t(S_IFLNK));

        // An alias file, through the helpers it shares with the queue.
        const auto aliases = vesk::test::plant_at(dir / "aliases.json", plant, dir / "outside");
        const QJsonDocument doc = vesk::test::call_without_hanging(
            aliases, [&] { return read_json_file(aliases.path); }, &hung);
        QVERIFY2(!hung, "reading the alias file waited on what was planted");
        QVERIFY(doc.isNull());
        // For a link, write_json_atomic puts a file in the link's place and returns true. For a
        // FIFO or a folder it returns false.
        QCOMPARE(write_json_atomic(aliases.path, QJsonDocument(QJsonArray{1})), written);
        vesk::test::verify_target_untouched(aliases);
        if (written)
            QCOMPARE(read_json_file(aliases.path), QJsonDocument(QJsonArray{1}));
    }

    void a_failed_write_leaves_the_old_file()
    {
        // A folder in the target's place is not replaced.
        const QString folder = tmp.filePath(QStringLiteral("is a folder.json"));
        // mkpath creates a folder under a .json name, so the target path is a directory.
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(!write_json_atomic(to_path(folder), QJsonDocument(QJsonArray{1})));
        QVERIFY(QFileInfo(folder).isDir());

        // A folder that cannot be written to keeps its file.
        if (geteuid() == 0)
            QSKIP("root writes into read-only folders");
        const QString locked = tmp.filePath(QStringLiteral("read-only"));
        QVERIFY(QDir().mkpath(locked));
        const QString file = QDir(locked).filePath(QStringLiteral("aliases.json"));
        QVERIFY(write_json_atomic(to_path(file), QJsonDocument(QJsonArray{1})));
        const QByteArray before = read_bytes(file);
        // With only read and execute for the owner, no new entry can be created in the folder, so
        // a write that first creates a sibling file cannot proceed.
        QVERIFY(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
        const bool written = write_json_atomic(to_path(file), QJsonDocument(QJsonArray{2}));
        // Write permission is restored before the checks, because a failing QVERIFY returns at
        // once and would otherwise leave a folder that tmp cannot remove.
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!written);
        QCOMPARE(read_bytes(file), before);
    }
};

VESK_TEST_MAIN(TestJsonFile)
#include "test_json_file.moc"
