// The whole upload against the fake clips host: one piece and parts with the bytes
// compared, the finalize form, refused upload-init replies, failures of each step,
// the stored login on 401, and the uploader's lifetime.

#include "model/paths.h"
#include "sharing/auth_store.h"
#include "sharing/clips_uploader.h"
#include "sharing/http_transport.h"
#include "sharing/upload_workers.h"
#include "tests/media/tool_test_helpers.h"
#include "tests/support/fake_clips_host.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/progress_wait.h"
#include "tests/support/test_env.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace vesk::upload;
using vesk::editor::to_path;
using vesk::test::FakeClipsHost;
using vesk::test::HostRequest;
using vesk::test::HostResponse;

namespace {

// One mebibyte, 1048576 bytes.
constexpr qint64 kMiB = 1024 * 1024;
// A token with the less common visible ASCII characters a bearer token may hold.
const QByteArray kToken = "tok-._~+/=!#$%&'*^`|-SECRET-42";

QByteArray sha(const QByteArray& bytes)
{
    // The hashes are compared as hex text, so a mismatch of megabytes prints as two short lines.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QByteArray random_bytes(qint64 size, quint32 seed)
{
    // Rounds up to whole 32-bit words and then cuts to size. For example, 25 bytes take 7 words
    // (28 bytes), of which 25 are kept. The same seed always gives the same bytes.
    QVector<quint32> words(int((size + 3) / 4));
    QRandomGenerator(seed).fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char*>(words.constData()), int(size));
}

QString write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // On failure the result is an empty path. The upload then sees a clip that does not exist.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    f.write(bytes);
    return path;
}

QString ellipsis(const char* text)
{
    // The status texts end in the single character U+2026, not in three dots.
    return QString::fromUtf8(text) + QChar(0x2026);
}

// One upload run to its end, with everything it reported.
struct Run
{
    // Each field is filled from one of the uploader's signals.
    bool ok = false;
    QString watch_url;
    QString error;
    // Counts finished signals, so a test can tell whether finished was sent twice.
    int finished_count = 0;
    QStringList statuses;
    QVector<double> progress;
};

Run run_upload(const QString& clip, const QString& title = QString(), double duration = 0,
               const QString& description = QString())
{
    Run run;
    // The uploader lives on the stack and is destroyed when the run returns.
    ClipsUploader uploader;
    QObject::connect(&uploader, &ClipsUploader::status,
                     [&](const QString& s) { run.statuses << s; });
    QObject::connect(&uploader, &ClipsUploader::progress, [&](double p) { run.progress << p; });
    QObject::connect(&uploader, &ClipsUploader::finished,
                     [&](bool ok, const QString& url, const QString& error) {
                         run.ok = ok;
                         run.watch_url = url;
                         run.error = error;
                         ++run.finished_count;
                     });
    uploader.upload(to_path(clip), title, description, duration);
    // Each step and each part sent is reported.
    const vesk::test::ProgressWait waited = vesk::test::wait_for_progress(
        [&run] { return run.finished_count > 0; },
        [&run] {
            return QStringLiteral("%1 %2").arg(run.statuses.size()).arg(run.progress.size());
        });
    if (!waited)
        qWarning("the upload did not finish: %s", qPrintable(waited.why));
    // Anything posted after finished would show up here.
    UploadWorkers::instance().wait_idle(5000);
    QCoreApplication::processEvents();
    return run;
}

QStringList part_urls(const FakeClipsHost& host, int count)
{
    QStringList urls;
    // Part numbers start at 1, giving for example /put/clip1/part/1 as the first URL.
    for (int i = 1; i <= count; ++i)
        urls << host.base_url() + QStringLiteral("/put/clip1/part/%1").arg(i);
    return urls;
}

// Every log message sent while the handler is installed is gathered here, so a test can check that
// the token never appears in a message.
QStringList g_messages;
void collect_message(QtMsgType, const QMessageLogContext&, const QString& text)
{
    g_messages << text;
}

} // namespace

class TestClipsUploader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void one_piece_and_parts_data();
    void one_piece_and_parts();
    void finalize_form_from_a_real_clip();
    void short_clip_without_thumbnail();
    void refused_init_replies_data();
    void refused_init_replies();
    void part_layout_data();
    void part_layout();
    void step_failures_data();
    void step_failures();
    void failed_parts_report_the_first_failure();
    void odd_clip_id_stays_one_segment();
    void not_logged_in_or_unsafe_base_sends_nothing();
    void expired_login_is_deleted_after_the_probes();
    void expired_login_keeps_a_newer_login();
    void silent_host_ends_the_upload();
    void uploader_deleted_mid_upload_gets_no_reports();
    void program_leaving_mid_upload_ends_cleanly();
    void no_upload_starts_after_shutdown(); // last: it ends uploads for this process

private:
    QString path(const QString& name) const { return dir_.filePath(name); }
    // Stores the token with user "u" and the fake host's base URL as the login for the next
    // upload.
    void log_in(const FakeClipsHost& host)
    {
        QVERIFY(save_auth({QString::fromUtf8(kToken), "u", host.base_url()}));
    }

    QTemporaryDir dir_;
};

void TestClipsUploader::initTestCase()
{
    QVERIFY(dir_.isValid());
}

// Each test starts logged out; the not-logged-in check depends on this.
void TestClipsUploader::init()
{
    clear_auth();
}

void TestClipsUploader::one_piece_and_parts_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("part_size");
    QTest::addColumn<bool>("multipart");
    // One byte under 16 MiB goes up in one piece, while exactly 16 MiB goes up in parts.
    QTest::newRow("16 MiB - 1 in one piece") << 16 * kMiB - 1 << 8 * kMiB << false;
    QTest::newRow("16 MiB in 8 MiB parts") << 16 * kMiB << 8 * kMiB << true;
    QTest::newRow("16 MiB in 5 odd parts") << 16 * kMiB << 3 * kMiB + 7 << true;
}

void TestClipsUploader::one_piece_and_parts()
{
    QFETCH(qint64, size);
    QFETCH(qint64, part_size);
    QFETCH(bool, multipart);
    FakeClipsHost host;
    host.set_token(kToken);
    host.set_part_size(part_size);
    log_in(host);
    // Each row uses its own seed, so rows never share content.
    const QByteArray bytes = random_bytes(size, quint32(size + part_size));
    const QString clip = write_bytes(path("upload.mp4"), bytes);

    g_messages.clear();
    // The handler is installed only around the upload and restored before any check runs.
    const QtMessageHandler previous = qInstallMessageHandler(collect_message);
    const Run run = run_upload(clip, "My Clip", 3.25, "desc");
    qInstallMessageHandler(previous);

    QVERIFY2(run.ok, qPrintable(run.error));
    QCOMPARE(run.finished_count, 1);
    QCOMPARE(run.watch_url, host.base_url() + "/v/clip1");
    QCOMPARE(run.error, QString());
    // The statuses must come in this order, with one extra step when the upload goes in parts.
    QStringList expected = {ellipsis("Probing dimensions + thumbnail"),
                            ellipsis("Requesting upload URL")};
    if (multipart)
        expected << ellipsis("Uploading parts in parallel") << ellipsis("Finalising multipart");
    else
        expected << ellipsis("Uploading");
    expected << ellipsis("Finalising");
    QCOMPARE(run.statuses, expected);
    QVERIFY(!run.progress.isEmpty());
    // Every progress value lies in (0, 1], and the last one is exactly 1.
    for (double p : run.progress)
        QVERIFY(p > 0 && p <= 1.0);
    QCOMPARE(run.progress.last(), 1.0);

    const QByteArray init = host.requests_to("/api/upload-init").front().body;
    // The body is matched byte for byte, with the keys in alphabetical order and the size as an
    // integer.
    QCOMPARE(init, "{\"contentType\":\"video/mp4\",\"multipart\":" +
                       QByteArray(multipart ? "true" : "false") +
                       ",\"size\":" + QByteArray::number(size) + "}");
    QCOMPARE(sha(host.uploaded_bytes()), sha(bytes));
    const auto puts = host.requests_to("/put/");
    // The number of PUTs is the size divided by the part size, rounded up. For example, 16 MiB
    // over 8 MiB gives 2. A single upload makes one PUT.
    const qint64 parts = multipart ? (size + part_size - 1) / part_size : 1;
    QCOMPARE(qint64(puts.size()), parts);
    for (const HostRequest& put : puts) {
        QVERIFY(put.complete);
        // The PUT URLs must carry no Authorization header, while every /api/ request must carry
        // the bearer token.
        QVERIFY(!put.has_header("Authorization"));
    }
    for (const HostRequest& r : host.requests_to("/api/"))
        QCOMPARE(r.header("Authorization"), "Bearer " + kToken);
    if (multipart) {
        const QJsonObject complete = host.complete_request();
        QCOMPARE(complete.value("uploadId").toString(), QStringLiteral("mp-1"));
        const QJsonArray list = complete.value("parts").toArray();
        QCOMPARE(qint64(list.size()), parts);
        for (int i = 0; i < list.size(); ++i)
            QCOMPARE(list[i].toObject().value("partNumber").toInt(), i + 1);
        QVERIFY(host.requests_to("/api/upload-complete/")
                    .front()
                    .body.startsWith("{\"parts\":[{\"etag\":\""));
    }
    const auto form = host.finalize_form();
    QVERIFY(form.has_value());
    QCOMPARE(form->value("title"), QStringLiteral("My Clip"));
    QCOMPARE(form->value("description"), QStringLiteral("desc"));
    // A duration of 3.25 is sent with three decimals.
    QCOMPARE(form->value("duration"), QStringLiteral("3.250"));
    QCOMPARE(form->value("width"), QString()); // random bytes are no video
    QVERIFY(form->file.isEmpty());
    // None of the gathered log messages may contain the token.
    for (const QString& m : g_messages)
        QVERIFY2(!m.contains(QString::fromUtf8(kToken)), qPrintable(m));
}

void TestClipsUploader::finalize_form_from_a_real_clip()
{
    FakeClipsHost host;
    host.set_token(kToken);
    log_in(host);
    const QString clip = path(QString::fromUtf8("Tor \u00fcber die Mitte #2.mp4"));
    QVERIFY(vesk::test::make_test_clip(clip, 4.0, 1602, 902, 10.0));
    // With no title given, the title comes from the file name without its extension. The thumbnail
    // time of 3.125 s is a quarter of the 12.5 s duration passed in.
    const Run run = run_upload(clip, QString(), 12.5); // grabbed at 3.125 s
    QVERIFY2(run.ok, qPrintable(run.error));
    const HostRequest finalize = host.requests_to("/api/finalize/").front();
    const QByteArray type = finalize.header("Content-Type");
    QVERIFY(type.startsWith("multipart/form-data; boundary=----qvx"));
    // The boundary is the text after "boundary=", which is 9 characters long.
    const QByteArray boundary = type.mid(type.indexOf("boundary=") + 9);
    // The boundary is 7 characters of "----qvx" followed by 32 hex digits, 39 characters in all.
    QCOMPARE(boundary.size(), 39);
    QVERIFY(QRegularExpression("^----qvx[0-9a-f]{32}$")
                .match(QString::fromLatin1(boundary))
                .hasMatch());
    const auto form = host.finalize_form();
    QVERIFY(form.has_value());
    QCOMPARE(form->fields.size(), 5);
    QCOMPARE(form->fields[0].first, QStringLiteral("title"));
    QCOMPARE(form->value("title"), QString::fromUtf8("Tor \u00fcber die Mitte #2"));
    QCOMPARE(form->value("description"), QString());
    QCOMPARE(form->value("duration"), QStringLiteral("12.500"));
    QCOMPARE(form->value("width"), QStringLiteral("1602"));
    QCOMPARE(form->value("height"), QStringLiteral("902"));
    QCOMPARE(form->file_field, QByteArray("thumb"));
    QCOMPARE(form->file_name, QByteArray("thumb.jpg"));
    QCOMPARE(form->file_type, QByteArray("image/jpeg"));
    QImage thumb;
    QVERIFY(thumb.loadFromData(form->file, "JPEG"));
    // A clip 1602 pixels wide gives a thumbnail scaled down to exactly 1280 pixels wide.
    QVERIFY(thumb.width() <= 1280);
    QCOMPARE(thumb.width(), 1280);
}

void TestClipsUploader::short_clip_without_thumbnail()
{
    FakeClipsHost host;
    host.set_token(kToken);
    log_in(host);
    const QString clip = path("short.mp4");
    QVERIFY(vesk::test::make_test_clip(clip, 0.3, 322, 182));
    // A duration of 0 leaves the duration field empty, and this short clip gets no thumbnail part.
    const Run run = run_upload(clip, "Short", 0.0);
    QVERIFY2(run.ok, qPrintable(run.error));
    const auto form = host.finalize_form();
    QVERIFY(form.has_value());
    QCOMPARE(form->value("duration"), QString());
    QCOMPARE(form->value("width"), QStringLiteral("322"));
    QVERIFY(form->file_field.isEmpty());
    QVERIFY(host.requests_to("/api/finalize/")
                .front()
                .body.endsWith(
                    "name=\"height\"\r\n\r\n182\r\n------qvx" +
                    host.requests_to("/api/finalize/").front().header("Content-Type").mid(37) +
                    "--\r\n"));
}

using ReplyEdit = std::function<void(QJsonObject&, const FakeClipsHost&, quint16)>;
// Registering the type lets a std::function serve as a column of test data.
Q_DECLARE_METATYPE(ReplyEdit)

void TestClipsUploader::refused_init_replies_data()
{
    QTest::addColumn<ReplyEdit>("edit");
    auto single_url = [](const QString& url) {
        return ReplyEdit([url](QJsonObject& o, const FakeClipsHost&, quint16 port) {
            // "PORT" becomes the listener's port. If the uploader ever followed the URL, the
            // listener would count a connection.
            o["uploadUrl"] = QString(url).replace("PORT", QString::number(port));
        });
    };
    auto parts = [](int count, QJsonValue part_size) {
        return ReplyEdit([count, part_size](QJsonObject& o, const FakeClipsHost& host, quint16) {
            o["multipart"] = true;
            o["partUrls"] = QJsonArray::fromStringList(part_urls(host, count));
            // An undefined part size leaves the host's own partSize in the reply.
            if (!part_size.isUndefined())
                o["partSize"] = part_size;
        });
    };
    QTest::newRow("file: upload URL") << single_url("file:///etc/passwd");
    QTest::newRow("gopher: upload URL") << single_url("gopher://127.0.0.1:PORT/_PUT%20/x");
    QTest::newRow("ftp: upload URL") << single_url("ftp://127.0.0.1:PORT/x");
    QTest::newRow("empty upload URL") << single_url("");
    QTest::newRow("gopher part URL")
        << ReplyEdit([](QJsonObject& o, const FakeClipsHost& host, quint16 port) {
               QStringList urls = part_urls(host, 3);
               urls[1] = QStringLiteral("gopher://127.0.0.1:%1/_x").arg(port);
               o["multipart"] = true;
               o["partUrls"] = QJsonArray::fromStringList(urls);
               o["partSize"] = 10;
           });
    QTest::newRow("part URL not text")
        << ReplyEdit([](QJsonObject& o, const FakeClipsHost&, quint16) {
               o["multipart"] = true;
               o["partUrls"] = QJsonArray{1, 2, 3};
               o["partSize"] = 10;
           });
    QTest::newRow("partSize 0") << parts(3, 0);
    QTest::newRow("partSize -1") << parts(3, -1);
    QTest::newRow("partSize 1.5") << parts(3, 1.5);
    QTest::newRow("partSize text") << parts(3, "abc");
    // Two parts of 2^40 bytes for a 25-byte clip.
    QTest::newRow("2 parts of 2^40") << parts(2, double(qint64(1) << 40));
    QTest::newRow("no part URLs") << parts(0, 10);
    // 26 URLs at 1 byte each over 25 bytes leaves one URL with no byte.
    QTest::newRow("more URLs than bytes") << parts(26, 1);
    // Four parts of 10 over 25 bytes would make the fourth part empty.
    QTest::newRow("an empty last part") << parts(4, 10);
    // Two URLs with the host's default part size; the row's name gives 8 MiB.
    QTest::newRow("8 MiB parts, too many") << parts(2, QJsonValue::Undefined);
    QTest::newRow("id ..") << ReplyEdit(
        [](QJsonObject& o, const FakeClipsHost&, quint16) { o["id"] = ".."; });
    QTest::newRow("id .") << ReplyEdit(
        [](QJsonObject& o, const FakeClipsHost&, quint16) { o["id"] = "."; });
    QTest::newRow("no id") << ReplyEdit(
        [](QJsonObject& o, const FakeClipsHost&, quint16) { o.remove("id"); });
    QTest::newRow("not JSON") << ReplyEdit(
        [](QJsonObject& o, const FakeClipsHost&, quint16) { o = {}; });
}

void TestClipsUploader::refused_init_replies()
{
    QFETCH(ReplyEdit, edit);
    // A second fake host serves as the target that hostile URLs point at. Its connection count
    // must stay 0.
    FakeClipsHost listener; // where a hostile URL points
    FakeClipsHost host;
    host.set_token(kToken);
    const quint16 port = listener.port();
    host.set_init_reply_edit([&](QJsonObject& o) { edit(o, host, port); });
    log_in(host);
    const QString clip = write_bytes(path("25.mp4"), random_bytes(25, 25));
    const Run run = run_upload(clip);
    QVERIFY(!run.ok);
    QVERIFY2(run.error.startsWith("The clips host sent an upload plan the editor cannot use.") &&
                 run.error.contains("(upload-init reply not usable: "),
             qPrintable(run.error));
    QCOMPARE(run.watch_url, QString());
    // A refused plan must stop the upload before any PUT or finalize is sent.
    QVERIFY(host.requests_to("/put/").empty());
    QVERIFY(host.requests_to("/api/finalize/").empty());
    QCOMPARE(listener.connection_count(), 0);
}

void TestClipsUploader::part_layout_data()
{
    QTest::addColumn<int>("urls");
    QTest::addColumn<QList<int>>("sizes");
    QTest::newRow("3 x 10 over 25") << 3 << QList<int>{10, 10, 5};
    // The last URL takes all the bytes that remain. For example, with 2 URLs of 10 over 25 bytes,
    // part 2 gets 15 bytes.
    QTest::newRow("2 x 10 over 25") << 2 << QList<int>{10, 15};
    QTest::newRow("1 x 10 over 25") << 1 << QList<int>{25};
    QTest::newRow("25 x 1 over 25") << 25 << QVector<int>(25, 1).toList();
}

void TestClipsUploader::part_layout()
{
    QFETCH(int, urls);
    QFETCH(QList<int>, sizes);
    FakeClipsHost host;
    host.set_token(kToken);
    // Only the 25-URL row uses 1-byte parts. With 10-byte parts, 25 URLs would leave most parts
    // empty.
    const int part_size = urls == 25 ? 1 : 10;
    host.set_init_reply_edit([&](QJsonObject& o) {
        o["multipart"] = true;
        o["partUrls"] = QJsonArray::fromStringList(part_urls(host, urls));
        o["partSize"] = part_size;
        o["uploadId"] = "u";
    });
    log_in(host);
    const QByteArray bytes = random_bytes(25, 3);
    const Run run = run_upload(write_bytes(path("25.mp4"), bytes));
    QVERIFY2(run.ok, qPrintable(run.error));
    QCOMPARE(host.uploaded_bytes(), bytes);
    for (const HostRequest& put : host.requests_to("/put/")) {
        // The part number is read from the last segment of the PUT path.
        const int part = put.path().mid(put.path().lastIndexOf('/') + 1).toInt();
        // Part p starts at (p - 1) times the part size. For example, in the 2-URL row, part 2
        // starts at byte 10 and holds 15 bytes.
        QCOMPARE(put.body, bytes.mid((part - 1) * part_size, sizes[part - 1]));
    }
    QCOMPARE(int(host.requests_to("/put/").size()), urls);
}

void TestClipsUploader::step_failures_data()
{
    // What happened and what to do, then which exchange failed with the host's status and
    // its message as one line of plain text.
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<bool>("keeps_login");
    const QString refused = QStringLiteral("The clips host refused the upload. Export or render "
                                           "again to retry;");
    const QString failing = QStringLiteral("The clips host refused the upload: it has a problem "
                                           "of its own. Wait a while, then export or render "
                                           "again to retry.");
    QByteArray junk(10 * 1024, '\0');
    for (int i = 0; i < junk.size(); ++i)
        junk[i] = char(0x80 + (i * 7) % 0x7f);
    // Only the leading "oops" is expected in the detail. The newline and the high bytes after it
    // must not appear there.
    junk.replace(0, 4, "oops");
    junk[10] = '\n';
    QTest::newRow("init 500, binary body") << QByteArray("/api/upload-init") << 500 << junk
                                           << failing << "(upload-init answered 500: oops" << true;
    QTest::newRow("init 500, empty body") << QByteArray("/api/upload-init") << 500 << QByteArray()
                                          << failing << "(upload-init answered 500)" << true;
    QTest::newRow("init 503, HTML page")
        << QByteArray("/api/upload-init") << 503
        << QByteArray("<html><head><title>x</title><style>b{}</style></head><body><h1>Service "
                      "Unavailable</h1>\n<p>Back <b>soon</b></p></body></html>")
        << failing << "(upload-init answered 503: Service Unavailable Back soon)" << true;
    QTest::newRow("single PUT 403") << QByteArray("/put/") << 403 << QByteArray("denied") << refused
                                    << "(upload PUT answered 403: denied)" << true;
    QTest::newRow("finalize 400") << QByteArray("/api/finalize/") << 400
                                  << QByteArray("{\"error\":\"title <i>too</i>\\nlong\"}")
                                  << refused << "(finalize answered 400: title <i>too</i> long)"
                                  << true;
    // A 401 is the one row that must delete the stored login.
    QTest::newRow("finalize 401") << QByteArray("/api/finalize/") << 401
                                  << QByteArray("{\"error\":\"unauthorized\"}")
                                  << "Session expired. Log in again. Choose Account \u25b8 Login"
                                  << "(finalize answered 401: unauthorized)" << false;
    // The detail holds the first 400 characters of the body followed by an ellipsis.
    QByteArray long_body(1000, 'c');
    QTest::newRow("complete 502 (multipart)")
        << QByteArray("/api/upload-complete/") << 502 << long_body << failing
        << "(upload-complete answered 502: " + QString(400, 'c') + "\u2026)" << true;
    // A host that sends every request back to itself (307 keeps the method and body).
    const QString no_talk = QStringLiteral("The upload could not talk to the clips host.");
    // Each redirect points back to the same target, so the limit is reached. step_failures checks
    // that this takes kMaxRedirects + 1 requests.
    QTest::newRow("init redirected to itself")
        << QByteArray("/api/upload-init") << 307 << QByteArray() << no_talk
        << "(upload-init: too many redirects)" << true;
    QTest::newRow("single PUT redirected to itself")
        << QByteArray("/put/") << 307 << QByteArray() << no_talk
        << "(upload PUT: too many redirects)" << true;
    // Status 299 below: a 200 whose head carries 1 MB of header lines.
    const QString far_larger = QStringLiteral("The clips host sent a reply far larger than any "
                                              "it should.");
    const QString header_detail = QStringLiteral("the clips host sent a reply header larger than "
                                                 "102400 bytes)");
    // 299 is only a marker: the handler answers 200 with padded headers. One header of 1 MiB (2^20
    // bytes) goes beyond the 102400-byte limit.
    QTest::newRow("init, one header line of 1 MB")
        << QByteArray("/api/upload-init") << 299 << QByteArray("one") << far_larger
        << "(upload-init: " + header_detail << true;
    // 1024 header lines of 1000 bytes each pass the same limit in small pieces.
    QTest::newRow("single PUT, 1 MB of short header lines")
        << QByteArray("/put/") << 299 << QByteArray("many") << far_larger
        << "(upload PUT: " + header_detail << true;
}

void TestClipsUploader::step_failures()
{
    QFETCH(QByteArray, path);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, sentence);
    QFETCH(QString, detail);
    QFETCH(bool, keeps_login);
    FakeClipsHost host;
    host.set_token(kToken);
    // upload-complete is sent only for uploads in parts, so the plan is changed to two parts of 10
    // bytes.
    if (path.startsWith("/api/upload-complete/"))
        host.set_init_reply_edit([&](QJsonObject& o) {
            o["multipart"] = true;
            o["partUrls"] = QJsonArray::fromStringList(part_urls(host, 2));
            o["partSize"] = 10;
        });
    host.set_handler([=](const HostRequest& r) -> std::optional<HostResponse> {
        // Requests to any other path get the host's normal answer.
        if (!r.path().startsWith(path))
            return std::nullopt;
        HostResponse response = HostResponse::text(status, body);
        if (status == 307)
            response.headers << qMakePair(QByteArray("Location"), r.target);
        if (status == 299) {
            response = HostResponse::text(200, "{}");
            if (body == "one")
                response.headers << qMakePair(QByteArray("X-Pad"), QByteArray(1 << 20, 'p'));
            for (int i = 0; body == "many" && i < 1024; ++i)
                response.headers << qMakePair("X-Pad-" + QByteArray::number(i),
                                              QByteArray(1000, 'p'));
        }
        return response;
    });
    log_in(host);
    // The local path column hides the member function, so this-> is needed to reach it.
    const Run run = run_upload(write_bytes(this->path("clip.mp4"), random_bytes(25, 1)));
    if (status == 307)
        QCOMPARE(host.requests_to(path).size(), size_t(vesk::upload::kMaxRedirects + 1));
    QVERIFY(!run.ok);
    QVERIFY2(run.error.startsWith(sentence), qPrintable(run.error));
    QVERIFY2(run.error.contains(detail), qPrintable(run.error));
    QVERIFY2(!run.error.contains(QLatin1Char('\n')), qPrintable(run.error));
    QCOMPARE(run.finished_count, 1);
    // The login file must remain exactly when the row says the login is kept.
    QCOMPARE(QFile::exists(auth_file_path()), keeps_login);
}

void TestClipsUploader::failed_parts_report_the_first_failure()
{
    FakeClipsHost host;
    host.set_token(kToken);
    host.set_init_reply_edit([&](QJsonObject& o) {
        o["multipart"] = true;
        o["partUrls"] = QJsonArray::fromStringList(part_urls(host, 6));
        o["partSize"] = 10;
    });
    // Parts 2 and 3 are answered 500, and part 5 is cut off partway through its body.
    host.set_handler([](const HostRequest& r) -> std::optional<HostResponse> {
        if (r.path().endsWith("/part/2") || r.path().endsWith("/part/3"))
            return HostResponse::text(500, "broken");
        return std::nullopt;
    });
    // Part 5 loses its connection in the middle of its body.
    host.set_reset_mid_body([](const HostRequest& r) { return r.path().endsWith("/part/5"); });
    log_in(host);
    // 60 KiB over 10 KiB parts gives exactly the six parts the URLs name.
    const QByteArray bytes = random_bytes(60 * 1024, 9);
    // Parts of 10 bytes over 60 KiB do not fit: use a part size that does.
    host.set_init_reply_edit([&](QJsonObject& o) {
        o["multipart"] = true;
        o["partUrls"] = QJsonArray::fromStringList(part_urls(host, 6));
        o["partSize"] = 10 * 1024;
    });
    const Run run = run_upload(write_bytes(path("six.mp4"), bytes));
    QVERIFY(!run.ok);
    // Parts run in parallel, so any of the three failures may be the one reported.
    QVERIFY2(run.error.endsWith("(part 2 PUT answered 500: broken)") ||
                 run.error.endsWith("(part 3 PUT answered 500: broken)") ||
                 (run.error.startsWith("The connection to the clips host broke off.") &&
                  run.error.contains("(part 5 PUT: ")),
             qPrintable(run.error));
    // Every part was tried, nothing was completed.
    QCOMPARE(int(host.requests_to("/put/").size()), 6);
    QVERIFY(host.requests_to("/api/upload-complete/").empty());
    QVERIFY(host.requests_to("/api/finalize/").empty());
}

void TestClipsUploader::odd_clip_id_stays_one_segment()
{
    FakeClipsHost host;
    host.set_token(kToken);
    // The id holds '/', '?' and '#', which must each be percent-encoded to keep it a single path
    // segment.
    host.set_clip_id("a/b?c#d");
    // Without ETags the completion must still list each part, with an empty etag.
    host.set_send_etag(false);
    host.set_part_size(10);
    host.set_init_reply_edit([](QJsonObject& o) {
        // Ask for parts although the file is small.
        const QString single = o["uploadUrl"].toString();
        o["multipart"] = true;
        // The part URLs are cut from the single-upload URL at "/single", so they point at the same
        // host.
        o["partUrls"] = QJsonArray{single.left(single.indexOf("/single")) + "/part/1",
                                   single.left(single.indexOf("/single")) + "/part/2"};
        o["partSize"] = 10;
        o["uploadId"] = "up";
    });
    log_in(host);
    const Run run = run_upload(write_bytes(path("id.mp4"), random_bytes(25, 4)));
    QVERIFY2(run.ok, qPrintable(run.error));
    // The characters '/', '?' and '#' become %2F, %3F and %23.
    QCOMPARE(run.watch_url, host.base_url() + "/v/a%2Fb%3Fc%23d");
    QCOMPARE(host.requests_to("/api/upload-complete/").front().target,
             QByteArray("/api/upload-complete/a%2Fb%3Fc%23d"));
    QCOMPARE(host.requests_to("/api/finalize/").front().target,
             QByteArray("/api/finalize/a%2Fb%3Fc%23d"));
    // Parts without an ETag are completed with an empty one.
    const QJsonArray parts = host.complete_request().value("parts").toArray();
    QCOMPARE(parts.size(), 2);
    QCOMPARE(QJsonDocument(parts[0].toObject()).toJson(QJsonDocument::Compact),
             QByteArray("{\"etag\":\"\",\"partNumber\":1}"));
}

void TestClipsUploader::not_logged_in_or_unsafe_base_sends_nothing()
{
    FakeClipsHost host;
    const QString clip = write_bytes(path("any.mp4"), random_bytes(100, 5));
    Run run = run_upload(clip);
    // With no stored login the upload fails before any status is reported.
    QCOMPARE(run.error, QStringLiteral("Not logged in. Run login first."));
    QCOMPARE(run.statuses, QStringList());
    QVERIFY(save_auth({QString::fromUtf8(kToken), "u", "http://clips.example"}));
    run = run_upload(clip);
    QVERIFY(!run.ok);
    // A plain-http base URL is refused. The error mentions https but never shows the token.
    QVERIFY(run.error.contains("https"));
    QVERIFY(!run.error.contains(QString::fromUtf8(kToken)));
    // Neither refusal opened a connection to the host.
    QCOMPARE(host.connection_count(), 0);
    // A clip that is gone: the host is asked (size 0), then the clip cannot be opened.
    log_in(host);
    host.set_token(kToken);
    run = run_upload(path("gone.mp4"));
    QVERIFY2(run.error.startsWith(QStringLiteral("Cannot open clip. ")), qPrintable(run.error));
    QVERIFY(host.requests_to("/put/").empty());
}

void TestClipsUploader::expired_login_is_deleted_after_the_probes()
{
    FakeClipsHost host;
    host.set_token("another-token");
    log_in(host);
    // Stand-in tools that would run for ten minutes and note who they are.
    const QString bin = path("slow-bin");
    const QString runs = path("tool-runs");
    // Each fake tool writes its PID to the runs file and then sleeps for 600 seconds.
    for (const char* tool : {"ffprobe", "ffmpeg"})
        QVERIFY(!vesk::test::write_script(bin, tool,
                                          "echo $$ >> '" + runs.toUtf8() +
                                              "'\nexec /bin/sleep 600\n")
                     .isEmpty());
    // These tools are found through PATH for as long as env_path exists.
    vesk::test::ScopedEnv env_path("PATH", bin.toUtf8());
    const QString clip = write_bytes(path("expired.mp4"), random_bytes(100, 6));
    const Run run = run_upload(clip);
    // Reported without waiting the probes out...
    QVERIFY2(run.error.startsWith(QStringLiteral("Session expired. Log in again. ")),
             qPrintable(run.error));
    QVERIFY(!QFile::exists(auth_file_path()));
    // ...and only once the probes it started are stopped: none is left running.
    QFile started(runs);
    // A missing runs file means no tool was started, so there is nothing to check.
    if (started.open(QIODevice::ReadOnly)) {
        for (const QByteArray& pid : started.readAll().split('\n')) {
            if (!pid.trimmed().isEmpty())
                QVERIFY2(!QFileInfo::exists(QStringLiteral("/proc/") +
                                            QString::fromLatin1(pid.trimmed())),
                         pid.constData());
        }
    }
}

void TestClipsUploader::expired_login_keeps_a_newer_login()
{
    FakeClipsHost host;
    host.set_token("server-wants-another");
    host.set_handler([](const HostRequest& r) -> std::optional<HostResponse> {
        if (r.path() == "/api/upload-init")
            save_auth({"logged-in-meanwhile", "u2", ""}); // a login while the request ran
        return std::nullopt;
    });
    log_in(host);
    const Run run = run_upload(write_bytes(path("race.mp4"), random_bytes(100, 7)));
    QVERIFY2(run.error.startsWith(QStringLiteral("Session expired. Log in again. ")),
             qPrintable(run.error));
    QCOMPARE(load_auth().token, QStringLiteral("logged-in-meanwhile"));
}

void TestClipsUploader::silent_host_ends_the_upload()
{
    TransportLimits quick = transport_limits();
    const TransportLimits saved = quick;
    // The stall limit drops to 1 second. It is restored right after the run, before any check can
    // fail.
    quick.stall_timeout_s = 1;
    set_transport_limits(quick);
    FakeClipsHost host;
    host.set_token(kToken);
    host.set_handler([](const HostRequest& r) -> std::optional<HostResponse> {
        if (!r.path().startsWith("/put/"))
            return std::nullopt;
        HostResponse silent;
        // A Silence response never answers the PUT.
        silent.kind = HostResponse::Kind::Silence;
        return silent;
    });
    log_in(host);
    QElapsedTimer clock;
    clock.start();
    const Run run = run_upload(write_bytes(path("silent.mp4"), random_bytes(1000, 8)));
    set_transport_limits(saved);
    QVERIFY2(run.error.startsWith(QStringLiteral("The connection to the clips host stalled")) &&
                 run.error.contains(QStringLiteral("(upload PUT: Operation too slow")),
             qPrintable(run.error));
    // A stall is noticed a few seconds after the 1 s limit, far below the default 60 s.
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
}

void TestClipsUploader::uploader_deleted_mid_upload_gets_no_reports()
{
    FakeClipsHost host;
    host.set_token(kToken);
    // 16 MiB in 4 MiB parts gives four parts, and part 2 is held by the host.
    host.set_part_size(4 * kMiB);
    host.set_hold([](const HostRequest& r) { return r.path().endsWith("/part/2"); });
    log_in(host);
    const QString clip = write_bytes(path("big.mp4"), random_bytes(16 * kMiB, 10));
    int reports = 0;
    auto* window = new QObject;
    // The uploader is a child of window, so deleting window deletes the uploader with it.
    auto* uploader = new ClipsUploader(window);
    // The context object is the test object, so these lambdas stay connected after the uploader is
    // gone.
    connect(uploader, &ClipsUploader::status, this, [&] { ++reports; });
    connect(uploader, &ClipsUploader::finished, this, [&] { ++reports; });
    uploader->upload(to_path(clip), "t", "", 1.0);
    QTRY_COMPARE_WITH_TIMEOUT(host.held_count(), 1, 20000);
    QCoreApplication::processEvents();
    // Reports sent before the deletion are dropped from the count.
    reports = 0;
    delete window;
    // Releasing part 2 lets the upload finish in the workers after its uploader is gone.
    host.release_held();
    QVERIFY(UploadWorkers::instance().wait_idle(30000));
    QCoreApplication::processEvents();
    QTest::qWait(50);
    QCOMPARE(reports, 0);
    // The upload itself ran to its end.
    QVERIFY(host.finalize_form().has_value());
}

void TestClipsUploader::program_leaving_mid_upload_ends_cleanly()
{
    FakeClipsHost host;
    host.set_token(kToken);
    host.set_hold([](const HostRequest& r) { return r.path().startsWith("/put/"); });
    log_in(host);
    const QString clip = write_bytes(path("child.mp4"), random_bytes(2 * kMiB, 11));
    const QString leave = path("leave-now");
    // An old leave file would make the child exit before its PUT.
    QFile::remove(leave);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // The child is given the clip and the path of the leave file.
    child.start(QStringLiteral(VESK_UPLOAD_EXIT_CHILD), {clip, leave});
    QVERIFY(child.waitForStarted(60000));
    // The program leaves while the host holds its PUT.
    QTRY_VERIFY_WITH_TIMEOUT(host.requests_to("/put/").size() == 1, 120000);
    QElapsedTimer clock;
    clock.start();
    // Creating the file tells the child to exit while its PUT is held.
    QVERIFY(QFile(leave).open(QIODevice::WriteOnly));
    QVERIFY(child.waitForFinished(120000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // One waiting for the held PUT would wait for the stall limit.
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    // The held PUT was never repeated, and nothing was finalized.
    QCOMPARE(int(host.requests_to("/put/").size()), 1);
    QVERIFY(host.requests_to("/api/finalize/").empty());
}

void TestClipsUploader::no_upload_starts_after_shutdown()
{
    FakeClipsHost host;
    host.set_token(kToken);
    log_in(host);
    // This ends uploads for the rest of the process, so this test runs last.
    shutdown_uploads();
    ClipsUploader uploader;
    QSignalSpy finished(&uploader, &ClipsUploader::finished);
    uploader.upload(to_path(write_bytes(path("late.mp4"), random_bytes(10, 12))), "", "", 0);
    QCOMPARE(finished.count(), 0); // reported through the event loop, like every outcome
    // The refusal arrives through the event loop, within 30 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QCOMPARE(finished.at(0).at(1).toString(), QString());
    QCOMPARE(finished.at(0).at(2).toString(), QStringLiteral("Uploads are shutting down"));
    // The refused upload never connected to the host.
    QCOMPARE(host.connection_count(), 0);
}

VESK_TEST_MAIN(TestClipsUploader)
#include "test_clips_uploader.moc"
