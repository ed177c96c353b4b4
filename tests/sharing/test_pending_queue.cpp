/*
 * Tests the pending clip queue at three levels: how a `QueueItem` reads and writes its JSON, how
 * `PendingQueue` adds, lists, removes, clears and re-thumbs clips in a JSON file beside a `.lock`
 * file, and how `append_to_queue_text` splices a new item into the file's text without parsing it.
 * Each case works in its own folder under one temporary directory. Helpers capture a file's inode,
 * modification time and bytes, so a case can prove a call wrote nothing. Concurrency cases start
 * the helper program `VESK_QUEUE_WRITER` in modes `add`, `prune` and `hold`, and compare the
 * finished file with what every writer asked for.
 */
#include "model/paths.h"
#include "sharing/json_file.h"
#include "sharing/pending_queue.h"
#include "sharing/queue_lock.h"
#include "sharing/queue_text.h"
#include "tests/support/test_env.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace vesk::queue;
using vesk::editor::to_path;
using vesk::editor::to_qstring;

namespace {

// Succeeds only if the file opens and every byte is written; any earlier content is truncated
// away.
bool write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// JSON fixtures are written with single quotes for legibility.
QByteArray json_text(const char* text)
{
    // Every single quote becomes a double quote, so a fixture cannot hold a literal apostrophe;
    // names with one are built without this helper.
    return QByteArray(text).replace('\'', '"');
}

// An unreadable or missing file gives an empty array, so a missing file and an empty file compare
// equal.
QByteArray read_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What a file is on disk: its inode, modification time and bytes. A rewrite through a
// temporary file changes the inode even when the bytes come out the same.
struct FileState
{
    ino_t inode = 0;
    // Nanoseconds since the epoch, so two writes within the same second still differ.
    qint64 mtime_ns = 0;
    QByteArray bytes;
    bool operator==(const FileState& o) const
    {
        return inode == o.inode && mtime_ns == o.mtime_ns && bytes == o.bytes;
    }
};

// If stat fails, inode and mtime stay 0, so a missing path gives {0, 0, empty}.
FileState file_state(const QString& path)
{
    struct stat st = {};
    FileState s;
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
        s.inode = st.st_ino;
        // Seconds and nanoseconds become one count, e.g. 2 s and 5 ns give 2000000005; a 64-bit
        // count of nanoseconds lasts until about the year 2262.
        s.mtime_ns = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    s.bytes = read_bytes(path);
    return s;
}

// Keeps the items' order, so comparing against a QStringList checks order as well as content.
QStringList paths_of(const std::vector<QueueItem>& items)
{
    QStringList out;
    for (const QueueItem& item : items)
        out << to_qstring(item.path);
    return out;
}

// The paths the queue file holds, in order, nothing pruned.
QStringList stored_paths(const QString& queue)
{
    QStringList out;
    const QJsonArray clips =
        read_json_file(to_path(queue)).object().value(QStringLiteral("clips")).toArray();
    for (const QJsonValue& v : clips)
        out << v.toObject().value(QStringLiteral("path")).toString();
    return out;
}

} // namespace

class TestPendingQueue : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    // Gives folders case-1, case-2 and so on; every data row calls `fresh_dir` too, so rows never
    // share a queue.
    int case_number = 0;

    // A fresh folder with a queue file path in it for each case.
    QString fresh_dir()
    {
        const QString dir = tmp.filePath(QStringLiteral("case-%1").arg(++case_number));
        QDir().mkpath(dir);
        return dir;
    }
    // The lock file sits beside it as `queue.json.lock`, as the directory listing in the add test
    // shows.
    static QString queue_in(const QString& dir) { return dir + QStringLiteral("/queue.json"); }
    static QString touch(const QString& dir, const QString& name)
    {
        const QString path = QDir(dir).filePath(name);
        QFile f(path);
        // Creates an empty file and returns its path, or an empty string if the file cannot be
        // opened.
        return f.open(QIODevice::WriteOnly) ? path : QString();
    }

    static QProcess* start_writer(const QStringList& args)
    {
        // The caller owns the process until `finish_writer` deletes it; the helper's stderr is
        // forwarded into the test log.
        auto* p = new QProcess;
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QStringLiteral(VESK_QUEUE_WRITER), args);
        return p;
    }
    // Writers rewrite the whole file per add, so four writers of 300 clips each take
    // minutes under the sanitizer on a loaded machine; the wait only catches a hang.
    static int finish_writer(QProcess* p)
    {
        // Gives -1 on a timeout or crash, so `QCOMPARE(..., 0)` fails for both; 480000 ms is eight
        // minutes.
        const bool ok = p->waitForFinished(480000) && p->exitStatus() == QProcess::NormalExit;
        const int code = ok ? p->exitCode() : -1;
        delete p;
        return code;
    }

private Q_SLOTS:
    // Every case makes its folder under `tmp`, so nothing else can run without it.
    void initTestCase() { QVERIFY(tmp.isValid()); }

    // --- reading --------------------------------------------------------------------

    void added_at_reads_leniently_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("expected");
        // Digits in a string must form a whole decimal integer in range; anything else reads as 0.
        QTest::newRow("digits") << QByteArray("\"1700000000123\"") << qint64(1700000000123);
        QTest::newRow("negative digits") << QByteArray("\"-42\"") << qint64(-42);
        QTest::newRow("largest") << QByteArray("\"9223372036854775807\"")
                                 << std::numeric_limits<qint64>::max();
        // One past the largest qint64 gives 0, not the largest value.
        QTest::newRow("digits past the range")
            << QByteArray("\"9223372036854775808\"") << qint64(0);
        QTest::newRow("letters") << QByteArray("\"yesterday\"") << qint64(0);
        // A fraction written as a string is refused outright, unlike a JSON number.
        QTest::newRow("fraction in a string") << QByteArray("\"12.9\"") << qint64(0);
        QTest::newRow("number") << QByteArray("1700000000123") << qint64(1700000000123);
        // A JSON number is truncated toward zero: 12.9 gives 12 and -12.9 gives -12.
        QTest::newRow("fraction") << QByteArray("12.9") << qint64(12);
        QTest::newRow("negative fraction") << QByteArray("-12.9") << qint64(-12);
        // A number whose magnitude is beyond qint64 reads as 0, not clamped.
        QTest::newRow("1e300") << QByteArray("1e300") << qint64(0);
        QTest::newRow("-1e300") << QByteArray("-1e300") << qint64(0);
        QTest::newRow("2^63") << QByteArray("9223372036854775808") << qint64(0);
        // -2^63 is exactly a double and lies in range, so it is kept; +2^63 in the row above is
        // one past the range.
        QTest::newRow("-2^63") << QByteArray("-9223372036854775808")
                               << std::numeric_limits<qint64>::min();
        // Any type other than a string or number reads as 0.
        QTest::newRow("bool") << QByteArray("true") << qint64(0);
        QTest::newRow("null") << QByteArray("null") << qint64(0);
        QTest::newRow("object") << QByteArray("{}") << qint64(0);
    }
    void added_at_reads_leniently()
    {
        QFETCH(QByteArray, json);
        QFETCH(qint64, expected);
        // The value under test is wrapped into an object with the one key `added_at`.
        const QJsonDocument doc = QJsonDocument::fromJson("{\"added_at\": " + json + "}");
        QVERIFY(doc.isObject());
        QCOMPARE(QueueItem::from_json(doc.object()).added_at, expected);
    }

    void items_read_leniently()
    {
        // A missing path and a missing `added_at` give an empty path and 0; a thumb that is not a
        // string reads as empty.
        QueueItem item = QueueItem::from_json(QJsonObject{{QStringLiteral("thumb"), 5}});
        QVERIFY(item.path.empty());
        QVERIFY(item.thumb.empty());
        QCOMPARE(item.added_at, 0);

        // Unknown keys such as "extra" are ignored.
        item =
            QueueItem::from_json(QJsonObject{{QStringLiteral("path"), QStringLiteral("/c/a b.mp4")},
                                             {QStringLiteral("thumb"), QStringLiteral("/c/t.jpg")},
                                             {QStringLiteral("extra"), true}});
        QCOMPARE(item.path, fs::path("/c/a b.mp4"));
        QCOMPARE(item.thumb, fs::path("/c/t.jpg"));
    }

    void items_are_written_with_added_at_as_a_string()
    {
        // The path holds non-ASCII text, and the time is negative and needs more than 32 bits.
        const QueueItem item{"/c/Zoë 片段.mp4", -9000000000000, {}};
        const QJsonObject o = item.to_json();
        // `QJsonObject` keys come out sorted, so this also checks there are exactly these three.
        QCOMPARE(o.keys(), (QStringList{QStringLiteral("added_at"), QStringLiteral("path"),
                                        QStringLiteral("thumb")}));
        // Written as a decimal string, so the value goes through JSON digit for digit rather than
        // as a double.
        QCOMPARE(o.value(QStringLiteral("added_at")), QJsonValue(QStringLiteral("-9000000000000")));
        QCOMPARE(o.value(QStringLiteral("path")), QJsonValue(QStringLiteral("/c/Zoë 片段.mp4")));
        // An empty thumb is still written, as an empty string.
        QCOMPARE(o.value(QStringLiteral("thumb")), QJsonValue(QStringLiteral("")));
        const QueueItem back = QueueItem::from_json(o);
        QCOMPARE(back.path, item.path);
        QCOMPARE(back.added_at, item.added_at);
    }

    // The whole file: what list() returns for each shape. "%1" is an existing clip.
    void the_file_reads_leniently_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QList<qint64>>("listed"); // added_at of each listed item
        // Key order inside an item does not matter; both items are listed in file order.
        QTest::newRow("two items")
            << QByteArray(json_text("{'clips':[{'path':'%1','added_at':'7','thumb':''},"
                                    "{'added_at':'8','thumb':'','path':'%1'}]}"))
            << QList<qint64>{7, 8};
        // The item without a path is dropped; the item without `added_at` is kept with 0.
        QTest::newRow("missing path")
            << json_text("{'clips':[{'added_at':'7'},{'path':'%1'}]}") << QList<qint64>{0};
        // A path that is not a string drops its item but not its neighbours.
        QTest::newRow("path not a string")
            << json_text("{'clips':[{'path':5,'added_at':'1'},{'path':'%1','added_at':'2'}]}")
            << QList<qint64>{2};
        // Non-object elements, the bare path string among them, are skipped; the number 3.7 reads
        // as 3.
        QTest::newRow("non-object elements")
            << json_text("{'clips':[1,'%1',null,[],{'path':'%1','added_at':3.7}]}")
            << QList<qint64>{3};
        // Any file not shaped as an object holding a `clips` array lists as empty.
        QTest::newRow("clips not an array")
            << json_text("{'clips':{'path':'%1'}}") << QList<qint64>{};
        QTest::newRow("no clips") << json_text("{'clip':[{'path':'%1'}]}") << QList<qint64>{};
        QTest::newRow("top-level array")
            << json_text("[{'path':'%1','added_at':'1'}]") << QList<qint64>{};
        QTest::newRow("invalid JSON") << json_text("{'clips':[{'path':'%1'}") << QList<qint64>{};
        // Padded past the bound (see the test).
        QTest::newRow("over the bound")
            << json_text("{'clips':[{'path':'%1','added_at':'1'}],'pad':'") << QList<qint64>{};
    }
    void the_file_reads_leniently()
    {
        QFETCH(QByteArray, file);
        QFETCH(QList<qint64>, listed);
        const QString dir = fresh_dir();
        const QString clip = touch(dir, QStringLiteral("clip.mp4"));
        // Every `%1` becomes the created clip, so the listed items exist and are not pruned.
        QVERIFY(write_bytes(queue_in(dir), file.replace("%1", clip.toUtf8())));
        if (QByteArray(QTest::currentDataTag()) == "over the bound")
            QVERIFY(QFile(queue_in(dir)).resize(kMaxQueueFileBytes + 1)); // sparse
        const std::vector<QueueItem> items = PendingQueue(to_path(queue_in(dir))).list();
        QList<qint64> times;
        for (const QueueItem& item : items) {
            // Every item that survives must be the one existing clip.
            QCOMPARE(item.path, to_path(clip));
            times << item.added_at;
        }
        QCOMPARE(times, listed);
    }

    void a_missing_file_is_an_empty_queue()
    {
        const QString dir = fresh_dir();
        QVERIFY(PendingQueue(to_path(queue_in(dir))).list().empty());
        // Listing does not create the file.
        QVERIFY(!QFileInfo::exists(queue_in(dir)));
    }

    // --- operations -----------------------------------------------------------------

    void the_default_queue_lives_in_the_app_data_folder()
    {
        const fs::path expected =
            to_path(qEnvironmentVariable("LOCALAPPDATA")) / "vesk_clips" / "queue.json";
        QCOMPARE(queue_file_path(), expected);
        // `add` does not check that the clip exists; the call creates the queue file.
        QVERIFY(PendingQueue().add("/nowhere/x.mp4"));
        QVERIFY(QFileInfo::exists(to_qstring(expected)));
    }

    void add_appends_in_order_with_time_and_thumbnail()
    {
        const QString dir = fresh_dir();
        PendingQueue queue(to_path(queue_in(dir)));
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        // Named so that add order is the reverse of name order; the listing must follow add order.
        const QString a = touch(dir, QStringLiteral("b.mp4"));
        const QString b = touch(dir, QStringLiteral("a.mp4"));
        QVERIFY(queue.add(to_path(a), "/thumbs/b.jpg"));
        QVERIFY(queue.add(to_path(b)));
        const std::vector<QueueItem> items = queue.list();
        QCOMPARE(paths_of(items), (QStringList{a, b}));
        // `added_at` is milliseconds since the epoch, taken during the add.
        QVERIFY(items[0].added_at >= before);
        QVERIFY(items[0].added_at <= QDateTime::currentMSecsSinceEpoch());
        QCOMPARE(items[0].thumb, fs::path("/thumbs/b.jpg"));
        QVERIFY(items[1].thumb.empty());

        // The stored form: indented, "added_at" as a string.
        const QByteArray bytes = read_bytes(queue_in(dir));
        // The file is byte for byte what Qt writes for the parsed document in indented form.
        QCOMPARE(bytes, read_json_file(to_path(queue_in(dir))).toJson(QJsonDocument::Indented));
        QVERIFY(bytes.contains(QByteArray("\"added_at\": \"") +
                               QByteArray::number(items[0].added_at) + '"'));
        // No temporary file is left beside the queue; the lock file stays in place.
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral("a.mp4"), QStringLiteral("b.mp4"),
                              QStringLiteral("queue.json"), QStringLiteral("queue.json.lock")}));
    }

    void a_duplicate_leaves_the_file_untouched_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("again");
        // Paths are compared after doubled separators collapse, whichever side has them.
        QTest::newRow("same text")
            << QStringLiteral("%1/clip.mp4") << QStringLiteral("%1/clip.mp4");
        QTest::newRow("doubled separator")
            << QStringLiteral("%1/clip.mp4") << QStringLiteral("%1//clip.mp4");
        QTest::newRow("doubled in the stored one")
            << QStringLiteral("%1///clip.mp4") << QStringLiteral("%1/clip.mp4");
    }
    void a_duplicate_leaves_the_file_untouched()
    {
        QFETCH(QString, first);
        QFETCH(QString, again);
        const QString dir = fresh_dir();
        PendingQueue queue(to_path(queue_in(dir)));
        QVERIFY(queue.add(to_path(first.arg(dir)), "/t/1.jpg"));
        const FileState before = file_state(queue_in(dir));
        // FileState also checks the inode, so a rewrite through a new file is caught even within
        // the same timestamp.
        QThread::msleep(20); // a rewrite would show in the modification time
        QVERIFY(queue.add(to_path(again.arg(dir)), "/t/2.jpg"));
        // The duplicate add still returns true, and its different thumb is not stored, since not
        // one byte changed.
        QVERIFY(file_state(queue_in(dir)) == before);
    }

    // An add puts the new item into the file's text without parsing it into a document;
    // text of any other shape is parsed as before. Either way the file afterwards is what
    // Qt writes for the document with the item appended (or, for a queued clip, as it
    // was). "%Q" stands for a plain queue of three items written by Qt.
    void add_works_on_the_text_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("clip");
        // appended: spliced into the text; queued: already present, nothing to insert; parsed: the
        // text needs the full parse.
        QTest::addColumn<QString>("outcome"); // appended, queued or parsed
        const QString plain = QStringLiteral("/rec/Zo\u00eb/clip 2.mp4");
        QTest::newRow("plain queue") << QByteArray("%Q") << "/rec/new.mp4"
                                     << "appended";
        // Matches the stored `/rec/a.mp4` once the doubled separator collapses.
        QTest::newRow("queued, separators doubled") << QByteArray("%Q") << "/rec//a.mp4"
                                                    << "queued";
        QTest::newRow("queued, name outside ASCII") << QByteArray("%Q") << plain << "queued";
        QTest::newRow("queued, stored with escapes")
            << json_text("{'clips': [{'path': '\\/rec\\/Zo\\u00eb\\/x.mp4'}]}")
            << "/rec/Zo\u00eb/x.mp4"
            << "queued";
        // `/rec/xa.mp4` ends in the stored name `a.mp4` but is another clip; only a whole-path
        // match counts.
        QTest::newRow("a longer name is another clip") << QByteArray("%Q") << "/rec/xa.mp4"
                                                       << "appended";
        // An empty array in Qt's indented form takes the splice directly.
        QTest::newRow("empty array")
            << QByteArray("{\n    \"clips\": [\n    ]\n}\n") << "/rec/new.mp4"
            << "appended";
        // Other keys with nested arrays, numbers, literals and an escaped backslash are stepped
        // over to find `clips`.
        QTest::newRow("compact, other keys around")
            << json_text("{'v':[1,2.5e-3,true,null,{'x':'\\\\'}],'clips':[],'w':{}}")
            << "/rec/new.mp4"
            << "appended";
        // Duplicate keys, duplicate paths, non-object elements, escaped keys, long exponents,
        // trailing text, raw line breaks, broken UTF-8, deep nesting and truncation each send the
        // text to the full parse.
        QTest::newRow("two clips arrays")
            << json_text("{'clips':[],'clips':[{'path':'/a'}]}") << "/rec/new.mp4"
            << "parsed";
        QTest::newRow("an item with two paths")
            << json_text("{'clips':[{'path':'/a','path':'/b'}]}") << "/a"
            << "parsed";
        QTest::newRow("an element that is no object")
            << json_text("{'clips':[{'path':'/a'},7]}") << "/rec/new.mp4"
            << "parsed";
        QTest::newRow("escaped key") << json_text("{'cl\\u0069ps':[]}") << "/rec/new.mp4"
                                     << "parsed";
        QTest::newRow("exponent of three digits")
            << json_text("{'clips':[{'path':'/a','n':1e300}]}") << "/rec/new.mp4"
            << "parsed";
        QTest::newRow("text after the object") << json_text("{'clips':[]} x") << "/rec/new.mp4"
                                               << "parsed";
        QTest::newRow("a raw line break in a string")
            << QByteArray("{\"clips\":[{\"path\":\"/a\nb\"}]}") << "/rec/new.mp4"
            << "parsed";
        QTest::newRow("a broken UTF-8 sequence")
            << QByteArray("{\"clips\":[{\"path\":\"/a\xc3(\"}]}") << "/rec/new.mp4"
            << "parsed";
        QTest::newRow("nested deeper than a queue")
            << QByteArray("{\"clips\":[], \"x\":") + QByteArray(40, '[') + QByteArray(40, ']') + "}"
            << "/rec/new.mp4"
            << "parsed";
        QTest::newRow("truncated") << json_text("{'clips':[{'path':'/a'}") << "/rec/new.mp4"
                                   << "parsed";
    }
    void add_works_on_the_text()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, clip);
        QFETCH(QString, outcome);
        if (text == "%Q") {
            QJsonArray clips;
            // The third path holds double quotes, so the text has escaped quotes the scan must
            // step through.
            for (const char* path : {"/rec/a.mp4", "/rec/Zo\u00eb/clip 2.mp4", "/rec/\"q\".mp4"})
                clips.append(QueueItem{to_path(QString::fromUtf8(path)), 7, {}}.to_json());
            // `%Q` becomes a queue of three items in Qt's indented form, the shape the queue
            // itself writes.
            text = QJsonDocument(QJsonObject{{"clips", clips}}).toJson(QJsonDocument::Indented);
        }
        clip = clip.replace(QStringLiteral("\\u00eb"), QStringLiteral("\u00eb"));
        const QJsonObject item = QueueItem{to_path(clip), 9, "/t.jpg"}.to_json();
        // The result gives the outcome, a byte offset `at` and the bytes `insert`; the caller
        // splices them in.
        const QueueAppend appended = append_to_queue_text(text, to_path(clip), item);
        const QString got = appended.outcome == QueueAppend::Appended        ? "appended"
                            : appended.outcome == QueueAppend::AlreadyQueued ? "queued"
                                                                             : "parsed";
        QCOMPARE(got, outcome);
        if (appended.outcome != QueueAppend::Appended)
            return;
        // Splice: the text before `at`, the insert, then the rest.
        const QByteArray after = text.left(appended.at) + appended.insert + text.mid(appended.at);
        // Expected result: the text parsed, with the item appended to `clips` and every other key
        // unchanged.
        QJsonObject expected = QJsonDocument::fromJson(text).object();
        QJsonArray clips = expected.value(QStringLiteral("clips")).toArray();
        clips.append(item);
        expected.insert(QStringLiteral("clips"), clips);
        QCOMPARE(QJsonDocument::fromJson(after).object(), expected);
        // Qt's own form stays Qt's own form.
        if (text.startsWith("{\n"))
            QCOMPARE(after, QJsonDocument(expected).toJson(QJsonDocument::Indented));
    }

    // Every truncation of a small queue text, and every byte of it replaced by one that
    // matters to JSON: the text is only ever appended to when Qt reads it as a queue,
    // and the result is then that queue with the item (the sanitizer builds also check
    // that no byte is read outside the text).
    void text_append_never_misreads_damaged_text()
    {
        QJsonArray clips;
        for (const char* path : {"/r/a.mp4", "/r/\u00fc \"b\".mp4"})
            clips.append(QueueItem{to_path(QString::fromUtf8(path)), 7, {}}.to_json());
        // `toJson()` with no argument writes the indented form.
        const QByteArray text = QJsonDocument(QJsonObject{{"clips", clips}}).toJson();
        const QJsonObject item = QueueItem{"/r/new.mp4", 9, {}}.to_json();
        std::vector<QByteArray> variants;
        // Every prefix, from the empty text up to one byte short of the full text.
        for (int n = 0; n < text.size(); ++n)
            variants.push_back(text.left(n));
        for (int at = 0; at < text.size(); ++at) {
            // Each byte in turn becomes a quote, backslash, NUL, a UTF-8 lead byte with no
            // continuation, a closer, a comma, an opener or a letter; 9 variants per byte plus one
            // prefix per byte.
            for (const char c : {'"', '\\', '\0', '\xc3', '}', ']', ',', '[', 'x'}) {
                QByteArray changed = text;
                changed[at] = c;
                variants.push_back(changed);
            }
        }
        int appended = 0;
        for (const QByteArray& variant : variants) {
            const QueueAppend a = append_to_queue_text(variant, "/r/new.mp4", item);
            // Refusing is always allowed; the property checks only texts the scan accepted.
            if (a.outcome == QueueAppend::NotPlain)
                continue;
            QJsonParseError error;
            const QJsonDocument before = QJsonDocument::fromJson(variant, &error);
            // Any text the scan appended to or called queued must itself parse as JSON.
            QVERIFY2(error.error == QJsonParseError::NoError, variant.constData());
            if (a.outcome == QueueAppend::AlreadyQueued)
                continue;
            ++appended;
            QJsonObject expected = before.object();
            QJsonArray stored = expected.value(QStringLiteral("clips")).toArray();
            stored.append(item);
            expected.insert(QStringLiteral("clips"), stored);
            // The spliced text must parse to the damaged-but-valid queue with the item appended.
            const QByteArray after = variant.left(a.at) + a.insert + variant.mid(a.at);
            QCOMPARE(QJsonDocument::fromJson(after).object(), expected);
        }
        // Keeps the check from passing vacuously: some variant must reach the append comparison.
        QVERIFY(appended > 0);
    }

    void paths_differing_in_case_or_backslashes_are_different_clips()
    {
        const QString dir = fresh_dir();
        PendingQueue queue(to_path(queue_in(dir)));
        // Paths compare case-sensitively, and a backslash is not a separator, so all three adds
        // store an item.
        QVERIFY(queue.add("/c/Clip.mp4"));
        QVERIFY(queue.add("/c/clip.mp4"));
        QVERIFY(queue.add("/c\\Clip.mp4")); // a file name character on Linux
        QCOMPARE(read_json_file(to_path(queue_in(dir)))
                     .object()
                     .value(QStringLiteral("clips"))
                     .toArray()
                     .size(),
                 3);
    }

    void adding_to_a_corrupt_file_gives_one_item_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("truncated") << QByteArray("{\"clips\": [ {\"path\": \"/x");
        // Eight bytes that are not JSON; the explicit length keeps any byte from ending the array
        // early.
        QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n", 8);
        QTest::newRow("top-level array") << QByteArray("[]");
    }
    // Unreadable content is discarded, and the add leaves a queue of just the new clip.
    void adding_to_a_corrupt_file_gives_one_item()
    {
        QFETCH(QByteArray, bytes);
        const QString dir = fresh_dir();
        QVERIFY(write_bytes(queue_in(dir), bytes));
        const QString clip = touch(dir, QStringLiteral("new.mp4"));
        PendingQueue queue(to_path(queue_in(dir)));
        QVERIFY(queue.add(to_path(clip)));
        QCOMPARE(paths_of(queue.list()), QStringList{clip});
    }

    void list_prunes_missing_clips_and_otherwise_writes_nothing()
    {
        const QString dir = fresh_dir();
        PendingQueue queue(to_path(queue_in(dir)));
        const QString kept1 = touch(dir, QStringLiteral("kept 1.mp4"));
        const QString gone = touch(dir, QStringLiteral("gone.mp4"));
        // A folder counts as present, so `list()` keeps it.
        const QString folder = dir + QStringLiteral("/a folder");
        QVERIFY(QDir().mkpath(folder));
        const QString kept2 = touch(dir, QStringLiteral("kept 2.mp4"));
        for (const QString& clip : {kept1, gone, folder, kept2})
            QVERIFY(queue.add(to_path(clip)));

        // Nothing is pruned here, so `list()` must not rewrite the file.
        FileState before = file_state(queue_in(dir));
        QThread::msleep(20);
        QCOMPARE(paths_of(queue.list()), (QStringList{kept1, gone, folder, kept2}));
        QVERIFY(file_state(queue_in(dir)) == before);

        // Once the clip is gone, `list()` drops it and writes the pruned queue back.
        QVERIFY(QFile::remove(gone));
        QCOMPARE(paths_of(queue.list()), (QStringList{kept1, folder, kept2}));
        // Pruned in the file too, in order.
        const QJsonArray stored = read_json_file(to_path(queue_in(dir)))
                                      .object()
                                      .value(QStringLiteral("clips"))
                                      .toArray();
        QCOMPARE(stored.size(), 3);
        // The survivors keep their order: `kept2` stays last.
        QCOMPARE(stored.at(2).toObject().value(QStringLiteral("path")).toString(), kept2);

        // A second listing with nothing to prune writes nothing.
        before = file_state(queue_in(dir));
        QThread::msleep(20);
        QCOMPARE(queue.list().size(), size_t(3));
        QVERIFY(file_state(queue_in(dir)) == before);
    }

    void remove_takes_every_item_of_the_clip()
    {
        const QString dir = fresh_dir();
        const QString a = touch(dir, QStringLiteral("a.mp4"));
        const QString b = touch(dir, QStringLiteral("b.mp4"));
        // Queued twice, as a hand-edited file may have it.
        const QString form = QString::fromUtf8(json_text("{'clips':[{'path':'%1'},{'path':'%2'},"
                                                         "{'path':'%1//'},{'path':'%3'}]}"));
        // Entries: a, b, a with a trailing `//`, and a reached through a doubled separator.
        const QByteArray file = form.arg(a, b, dir + QStringLiteral("//a.mp4")).toUtf8();
        QVERIFY(write_bytes(queue_in(dir), file));
        PendingQueue queue(to_path(queue_in(dir)));

        const FileState before = file_state(queue_in(dir));
        // Removing a clip that is not queued succeeds and leaves the file untouched.
        QVERIFY(queue.remove(to_path(dir + QStringLiteral("/c.mp4"))));
        QVERIFY(file_state(queue_in(dir)) == before);

        // Removes every entry equal to a once separators collapse: the first and the fourth.
        QVERIFY(queue.remove(to_path(a)));
        // "a.mp4/" names a folder entry, not the clip: it stays, and list drops it.
        const QJsonArray stored = read_json_file(to_path(queue_in(dir)))
                                      .object()
                                      .value(QStringLiteral("clips"))
                                      .toArray();
        // Left are b and the entry ending in a separator, which does not match.
        QCOMPARE(stored.size(), 2);
        QCOMPARE(paths_of(queue.list()), QStringList{b});
    }

    void clear_leaves_an_empty_clips_array()
    {
        const QString dir = fresh_dir();
        PendingQueue queue(to_path(queue_in(dir)));
        // Clearing a queue that has no file yet creates one with an empty `clips` array.
        QVERIFY(queue.clear());
        QCOMPARE(read_json_file(to_path(queue_in(dir))),
                 QJsonDocument(QJsonObject{{QStringLiteral("clips"), QJsonArray()}}));
        QVERIFY(queue.add(to_path(touch(dir, QStringLiteral("x.mp4")))));
        QVERIFY(queue.clear());
        QVERIFY(queue.list().empty());
        // Clearing empties the array but keeps the file.
        QVERIFY(QFileInfo::exists(queue_in(dir)));
    }

    void set_thumb_changes_the_first_match_only()
    {
        const QString dir = fresh_dir();
        PendingQueue queue(to_path(queue_in(dir)));
        const QString a = touch(dir, QStringLiteral("a.mp4"));
        QVERIFY(queue.add(to_path(a)));
        const FileState before = file_state(queue_in(dir));
        // A clip that is not queued is not an error, and the file is not written.
        QVERIFY(queue.set_thumb("/elsewhere.mp4", "/t.jpg"));
        QVERIFY(file_state(queue_in(dir)) == before);
        // Found despite the doubled separator.
        QVERIFY(queue.set_thumb(to_path(dir + QStringLiteral("//a.mp4")), "/t/a b.jpg"));
        const std::vector<QueueItem> items = queue.list();
        QCOMPARE(items.size(), size_t(1));
        QCOMPARE(items[0].thumb, fs::path("/t/a b.jpg"));
        // The stored path keeps its spelling as added; only the thumb changes.
        QCOMPARE(items[0].path, to_path(a));
    }

    void names_survive_exactly()
    {
        // The folder name holds an apostrophe, quotes and a percent sign, so every path tests
        // escaping and formatting.
        const QString dir = fresh_dir() + QStringLiteral("/Zoë's \"clips\" 100%");
        QVERIFY(QDir().mkpath(dir));
        PendingQueue queue(to_path(queue_in(dir)));
        const QStringList names = {
            QStringLiteral("Café déjà vu.mp4"),       QStringLiteral("試合 ハイライト.mkv"),
            QStringLiteral("clutch 🎮🔥 ace.mp4"),      QStringLiteral("  spaced  out  .mp4"),
            QStringLiteral("it's \"quoted\" \\.mp4"), QStringLiteral("100% %d %s.mp4"),
            QStringLiteral("e\u0301 combining.mp4")};
        QStringList clips;
        for (const QString& name : names) {
            clips << touch(dir, name);
            QVERIFY(queue.add(to_path(clips.last())));
        }
        QCOMPARE(paths_of(queue.list()), clips);
        // The precomposed "é" is another name than "e" + combining accent.
        QVERIFY(queue.remove(to_path(dir + QStringLiteral("/\u00e9 combining.mp4"))));
        QCOMPARE(queue.list().size(), size_t(names.size()));
        for (const QString& clip : clips)
            QVERIFY(queue.remove(to_path(clip)));
        QVERIFY(queue.list().empty());
    }

    // What is at the queue's path decides whether a change may write: a queue of a
    // plausible size takes it; whatever the reader refused is never written over, and
    // every change says why.
    void changes_never_write_over_a_refused_queue_data()
    {
        QTest::addColumn<QString>("kind");
        // The refusal must appear in the error text of each change.
        QTest::addColumn<QString>("refusal"); // empty: the change is made
        QTest::newRow("a folder") << "folder"
                                  << "is a folder, not a file";
        QTest::newRow("64 MiB and a byte") << "over"
                                           << "is larger than 64 MB";
        // About 380 bytes per item, roughly 19 MB in all, so the file is large but under the
        // bound.
        QTest::newRow("50,000 clips with 290-character paths") << "large" << QString();
    }
    void changes_never_write_over_a_refused_queue()
    {
        QFETCH(QString, kind);
        QFETCH(QString, refusal);
        const QString dir = fresh_dir();
        const QString file = queue_in(dir);
        int clips = 0;
        if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkpath(file));
        } else {
            QByteArray text = "{\n    \"clips\": [\n";
            // A 250-character folder, and numbers from 100000, so every name is distinct and six
            // digits long.
            const QByteArray folder = "/recordings/" + QByteArray(250, 'r') + "/";
            for (; clips < (kind == QLatin1String("large") ? 50000 : 1000); ++clips)
                text += "        {\n            \"added_at\": \"1700000000000\",\n"
                        "            \"path\": \"" +
                        folder + "clip " + QByteArray::number(100000 + clips) +
                        ".mp4\",\n"
                        "            \"thumb\": \"\"\n        },\n";
            // Drops the comma and line break after the last item.
            text.chop(2);
            QVERIFY(write_bytes(file, text + "\n    ]\n}\n"));
            if (kind == QLatin1String("over"))
                QVERIFY(QFile(file).resize(kMaxQueueFileBytes + 1));
        }
        // For the oversized file no bytes are read; it is compared only by size and time below.
        const FileState before = kind == QLatin1String("over") ? FileState{} : file_state(file);
        const QFileInfo was(file);
        PendingQueue queue(to_path(file));
        QString added, removed, cleared;
        // The third argument receives the reason when the change fails.
        const bool add = queue.add("/c/new.mp4", {}, &added);
        if (refusal.isEmpty()) {
            QVERIFY2(add, qPrintable(added));
            const QJsonArray stored = QJsonDocument::fromJson(read_bytes(file))
                                          .object()
                                          .value(QStringLiteral("clips"))
                                          .toArray();
            QCOMPARE(stored.size(), clips + 1);
            QCOMPARE(stored.last().toObject().value(QStringLiteral("path")).toString(),
                     QStringLiteral("/c/new.mp4"));
            return;
        }
        QVERIFY(!add);
        QVERIFY(!queue.remove("/c/a.mp4", &removed));
        QVERIFY(!queue.clear(&cleared));
        // Every change gives the same prefix followed by the reason.
        for (const QString& error : {added, removed, cleared}) {
            QVERIFY2(error.startsWith(QStringLiteral("The clips queue was not changed: ")) &&
                         error.contains(refusal),
                     qPrintable(error));
        }
        const QFileInfo is(file);
        QCOMPARE(is.isDir(), was.isDir());
        QCOMPARE(is.size(), was.size());
        QCOMPARE(is.lastModified(), was.lastModified());
        if (kind != QLatin1String("over"))
            QVERIFY(file_state(file) == before);
    }

    void a_failed_write_changes_nothing()
    {
        // Root ignores folder permissions, so the write would succeed and the case could not fail.
        if (geteuid() == 0)
            QSKIP("root writes into read-only folders");
        QString dir = fresh_dir();
        PendingQueue queue(to_path(queue_in(dir)));
        const QString clip = touch(dir, QStringLiteral("a.mp4"));
        QVERIFY(queue.add(to_path(clip)));
        const QByteArray before = read_bytes(queue_in(dir));
        // With the folder read-only, no new entry can be made in it.
        QVERIFY(QFile::setPermissions(dir, QFile::ReadOwner | QFile::ExeOwner));
        const bool added = queue.add("/c/b.mp4");
        const bool cleared = queue.clear();
        const bool removed = queue.remove(to_path(clip));
        // Permissions come back before any check, because a failed check returns at once and the
        // temporary dir could not be cleaned up.
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QVERIFY(!added);
        QVERIFY(!cleared);
        QVERIFY(!removed);
        // The queue file keeps the bytes it had before the failed changes.
        QCOMPARE(read_bytes(queue_in(dir)), before);
    }

    // --- concurrency ----------------------------------------------------------------

    // Writers in several processes, each adding in a tight loop: every clip of every
    // writer is queued, once.
    void processes_adding_keep_every_clip_data()
    {
        QTest::addColumn<int>("writers");
        QTest::addColumn<int>("adds");
        QTest::newRow("two processes") << 2 << 300;
        QTest::newRow("four processes") << 4 << 300;
    }
    void processes_adding_keep_every_clip()
    {
        QFETCH(int, writers);
        QFETCH(int, adds);
        const QString dir = fresh_dir();
        const QString queue = queue_in(dir);
        QList<QProcess*> running;
        for (int w = 0; w < writers; ++w) {
            // Arguments: mode, queue file, clip folder, name prefix and number of adds.
            running << start_writer({QStringLiteral("add"), queue, dir,
                                     QStringLiteral("w%1").arg(w), QString::number(adds)});
        }
        for (QProcess* p : running)
            QCOMPARE(finish_writer(p), 0);
        const std::vector<QueueItem> items = PendingQueue(to_path(queue)).list();
        // The count catches lost adds, and the set of distinct paths catches duplicates.
        QCOMPARE(items.size(), size_t(writers * adds));
        std::set<fs::path> distinct;
        for (const QueueItem& item : items)
            distinct.insert(item.path);
        QCOMPARE(distinct.size(), size_t(writers * adds));
    }

    void pruning_while_another_process_adds_loses_nothing()
    {
        const QString dir = fresh_dir();
        const QString queue = queue_in(dir);
        // Every third clip the adder queues does not exist, so the pruner keeps writing.
        QProcess* adder = start_writer({QStringLiteral("add"), queue, dir, QStringLiteral("c"),
                                        QStringLiteral("300"), QStringLiteral("3")});
        QProcess* pruner = start_writer({QStringLiteral("prune"), queue, QStringLiteral("1500")});
        QCOMPARE(finish_writer(adder), 0);
        QCOMPARE(finish_writer(pruner), 0);
        const std::vector<QueueItem> items = PendingQueue(to_path(queue)).list();
        // Of 300 adds, the 100 with i divisible by 3 name missing clips and are pruned, leaving
        // 200.
        QCOMPARE(items.size(), size_t(200));
        // `k` counts only surviving items; they must stay in add order.
        for (int i = 0, k = 0; i < 300; ++i) {
            if (i % 3 == 0)
                continue;
            QCOMPARE(to_qstring(items[size_t(k++)].path),
                     QStringLiteral("%1/c-%2.mp4").arg(dir).arg(i));
        }
    }

    void threads_of_one_process_keep_every_clip()
    {
        const QString dir = fresh_dir();
        const fs::path file = to_path(queue_in(dir));
        std::vector<std::thread> threads;
        // Atomic, because all four threads may increment it.
        std::atomic<int> failures{0};
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                // Each thread has its own `PendingQueue` on the same file, so only the file lock
                // keeps the adds apart.
                PendingQueue queue(file);
                for (int i = 0; i < 50; ++i) {
                    if (!queue.add(to_path(QStringLiteral("/c/t%1-%2.mp4").arg(t).arg(i))))
                        ++failures;
                }
            });
        }
        for (std::thread& t : threads)
            t.join();
        QCOMPARE(failures.load(), 0);
        // Read directly, because none of these clips exist and `list()` would prune them all.
        QCOMPARE(read_json_file(file).object().value(QStringLiteral("clips")).toArray().size(),
                 200);
    }

    // The operating system gives a dead holder's lock up; the lock file stays.
    void a_lock_held_by_a_killed_process_is_free_at_once()
    {
        const QString dir = fresh_dir();
        const QString queue = queue_in(dir);
        QProcess* holder = start_writer({QStringLiteral("hold"), queue});
        // The helper prints "locked" once it holds the lock.
        QVERIFY(holder->waitForReadyRead(30000));
        QCOMPARE(holder->readLine().trimmed(), QByteArray("locked"));
        // A killed process runs no cleanup, so only the operating system can release the lock.
        holder->kill(); // SIGKILL
        QVERIFY(holder->waitForFinished(30000));
        delete holder;
        QVERIFY(QFileInfo::exists(queue + QStringLiteral(".lock")));

        // Made at once, not left for later: the file holds the clip when add returns.
        QVERIFY(PendingQueue(to_path(queue)).add("/c/after.mp4"));
        // Read raw, because `/c/after.mp4` does not exist and `list()` would drop it.
        QCOMPARE(stored_paths(queue), QStringList{QStringLiteral("/c/after.mp4")});
        QVERIFY(QFileInfo::exists(queue + QStringLiteral(".lock")));
    }

    // Changes that cannot get the lock before the caller's wait ends are kept and made,
    // in the order they were asked for, once the holder lets go.
    void changes_held_up_past_the_wait_land_in_order_later()
    {
        const QString dir = fresh_dir();
        const QString queue = queue_in(dir);
        PendingQueue q(to_path(queue));
        const QString kept = touch(dir, QStringLiteral("kept.mp4"));
        // A missing clip: the listing below hides it, yet the file must keep it.
        QVERIFY(q.add("/gone/clip.mp4"));
        QVERIFY(q.add(to_path(kept)));
        const FileState before = file_state(queue);

        QProcess* holder = start_writer({QStringLiteral("hold"), queue});
        QVERIFY(holder->waitForReadyRead(30000));
        // These calls return true while the lock is held elsewhere; the changes are kept for
        // later.
        QVERIFY(q.add("/c/x.mp4"));
        QVERIFY(q.add("/c/y.mp4"));
        QVERIFY(q.remove("/c/x.mp4"));
        // Readers do not wait: the listing shows what exists, without pruning the file.
        QElapsedTimer timer;
        timer.start();
        // Only `kept` exists; the missing clip is hidden and not pruned, and the pending adds are
        // not yet listed.
        QCOMPARE(paths_of(q.list()), QStringList{kept});
        const qint64 listed_in = timer.elapsed();
        QVERIFY(file_state(queue) == before);

        holder->kill();
        holder->waitForFinished(10000);
        delete holder;
        // Applied in order, add x, add y, remove x leaves y; the missing clip survives because the
        // listing wrote nothing.
        const QStringList expected = {QStringLiteral("/gone/clip.mp4"), kept,
                                      QStringLiteral("/c/y.mp4")};
        // Held-up changes land after this call may return, so the file is polled for up to 30
        // seconds.
        QTRY_COMPARE_WITH_TIMEOUT(stored_paths(queue),
                                  expected, 30000);
        // A reader that waited for the holder would wait until the holder died.
        QVERIFY2(listed_in < 4000, qPrintable(QString::number(listed_in)));
    }

    // Something planted at the lock file's name is neither followed nor waited on.
    void a_lock_file_that_is_not_a_file_fails_the_change_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to a file") << QStringLiteral("link");
        QTest::newRow("dangling link") << QStringLiteral("dangling");
        QTest::newRow("fifo") << QStringLiteral("fifo");
        QTest::newRow("folder") << QStringLiteral("folder");
    }
    void a_lock_file_that_is_not_a_file_fails_the_change()
    {
        QFETCH(QString, kind);
        const QString dir = fresh_dir();
        const QString lock = queue_in(dir) + QStringLiteral(".lock");
        const QString target = dir + QStringLiteral("/target");
        if (kind == QLatin1String("link")) {
            QVERIFY(write_bytes(target, "keep"));
            QVERIFY(QFile::link(target, lock));
        } else if (kind == QLatin1String("dangling")) {
            QVERIFY(QFile::link(target, lock));
        } else if (kind == QLatin1String("fifo")) {
            // Opening a fifo for writing blocks until a reader appears, so a change that opened it
            // would never return.
            QCOMPARE(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
        } else {
            QVERIFY(QDir().mkpath(lock));
        }
        // Every kind of planted lock makes `add` fail.
        QVERIFY(!PendingQueue(to_path(queue_in(dir))).add("/c/a.mp4"));
        // The queue file is never created.
        QVERIFY(!QFileInfo::exists(queue_in(dir)));
        if (kind == QLatin1String("link"))
            QCOMPARE(read_bytes(target), QByteArray("keep"));
        if (kind == QLatin1String("dangling"))
            QVERIFY(!QFileInfo::exists(target));
    }
};

// The test class is declared in this .cpp, so its moc output must be included below for `Q_OBJECT`
// and the private slots.
VESK_TEST_MAIN(TestPendingQueue)
#include "test_pending_queue.moc"
