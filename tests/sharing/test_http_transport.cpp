// HTTP transport against the fake clips host: methods and header lines, redirects,
// ETags, failures as status 0, the reply cap, the stall limit, protocol limits and the
// streamed PUT body.

#include "sharing/http_transport.h"
#include "tests/support/fake_clips_host.h"
#include "tests/support/test_env.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <netinet/in.h>
#include <curl/curl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace vesk::upload;
using vesk::test::FakeClipsHost;
using vesk::test::HostRequest;
using vesk::test::HostResponse;

namespace {

// Returns the lowercase hex SHA-256 of the bytes, the same form the tests compare against each
// recorded request's body_sha256.
QByteArray sha(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Fills the array from a generator seeded with seed, so the same size and seed give the same bytes
// on every run. Each byte is the low 8 bits of one 32-bit draw; size is cast to int, so it must
// fit in int.
QByteArray random_bytes(qint64 size, quint32 seed)
{
    QByteArray bytes(int(size), Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(gen.generate() & 0xff);
    return bytes;
}

// A port on which nothing listens.
quint16 closed_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // addr{} leaves sin_port at 0, so the bind below lets the kernel pick any free loopback port,
    // and getsockname reads the chosen port back into addr.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // The socket is closed without ever calling listen, so a connection to this port is refused;
    // ntohs turns the network-order port into host order.
    return ntohs(addr.sin_port);
}

// The request the transport's PUT is measured against: the body handed to libcurl
// whole, as POST fields, sent with the PUT method.
int postfields_put(const QString& url, const QByteArray& bytes)
{
    // Returns the HTTP status only when curl_easy_perform succeeded and 0 otherwise, the same
    // convention the transport uses for failures.
    CURL* curl = curl_easy_init();
    const QByteArray u = url.toUtf8();
    curl_easy_setopt(curl, CURLOPT_URL, u.constData());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
    // CURLOPT_POSTFIELDS does not copy the bytes, so bytes must stay alive until curl_easy_perform
    // returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, bytes.constData());
    // The explicit size stops libcurl from measuring the body with strlen, which would cut random
    // bytes at their first NUL.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(bytes.size()));
    // NOSIGNAL keeps libcurl from using signals for its timeouts.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    const CURLcode rc = curl_easy_perform(curl);
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_cleanup(curl);
    return rc == CURLE_OK ? int(code) : 0;
}

// ru_maxrss is the peak resident size in kilobytes on Linux. A peak never falls, so subtracting a
// reading taken earlier gives how far the peak rose in between.
long peak_rss_kib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Keeps the header order and any duplicates, lowercasing only the names, so callers can check both
// the order and the count of lines.
QList<QByteArray> header_names(const HostRequest& r)
{
    QList<QByteArray> names;
    for (const auto& h : r.headers)
        names << h.first.toLower();
    return names;
}

// Installs other transport limits for one scope and puts back the ones it found when destroyed. A
// failing QCOMPARE returns early from the test, and the destructor still restores the limits, so
// later tests see the usual values.
class LimitsGuard
{
public:
    // saved_ is filled from transport_limits() in the initializer, before the body replaces the
    // limits.
    explicit LimitsGuard(const TransportLimits& limits) : saved_(transport_limits())
    {
        set_transport_limits(limits);
    }
    ~LimitsGuard() { set_transport_limits(saved_); }

private:
    TransportLimits saved_;
};

} // namespace

// QtTest runs these slots in declaration order, and each slot ending in _data supplies the rows
// for the slot of the same name without the suffix.
class TestHttpTransport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void methods_and_header_lines_data();
    void methods_and_header_lines();
    void caller_header_with_a_default_name_is_sent_beside_it();
    void redirect_is_followed_to_the_last_status();
    void redirect_to_another_host_drops_the_authorization();
    void etag_is_taken_as_it_arrived();
    void unreachable_host_gives_0();
    void only_http_and_https_are_spoken();
    void reply_over_the_cap_ends_with_0_and_bounded_memory();
    void silent_host_ends_within_the_stall_limit();
    void cancel_flag_and_progress();
    void streamed_put_sends_the_head_of_the_memory_put();
    void streamed_put_survives_a_redirect();
    void put_of_a_file_shorter_than_announced_fails();
    void put_replies_are_bounded_data();
    void put_replies_are_bounded();
    void header_lines_with_line_breaks_are_never_sent_data();
    void header_lines_with_line_breaks_are_never_sent();
    void redirect_loops_end_after_a_few_requests_data();
    void redirect_loops_end_after_a_few_requests();
};

void TestHttpTransport::methods_and_header_lines_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("sent_method");
    QTest::addColumn<QByteArray>("sent_body");
    QTest::addColumn<QByteArray>("content_length");

    // Only the exact strings "POST" and "PUT" send a body. For example, {"a":1} is 7 bytes, so
    // Content-Length is 7.
    QTest::newRow("POST") << "POST" << QByteArray("{\"a\":1}") << QByteArray("POST")
                          << QByteArray("{\"a\":1}") << QByteArray("7");
    // An empty POST body still sends Content-Length 0, unlike a GET, which expects no value at
    // all.
    QTest::newRow("POST empty body")
        << "POST" << QByteArray() << QByteArray("POST") << QByteArray() << QByteArray("0");
    QTest::newRow("PUT") << "PUT" << QByteArray("xyz") << QByteArray("PUT") << QByteArray("xyz")
                         << QByteArray("3");
    // The method is matched case-sensitively: "post" and any other name go out as a GET, and the
    // body passed in is dropped.
    QTest::newRow("lower-case post is a GET")
        << "post" << QByteArray("ignored") << QByteArray("GET") << QByteArray() << QByteArray();
    QTest::newRow("DELETE is a GET")
        << "DELETE" << QByteArray("ignored") << QByteArray("GET") << QByteArray() << QByteArray();
    QTest::newRow("GET") << "GET" << QByteArray() << QByteArray("GET") << QByteArray()
                         << QByteArray();
}

void TestHttpTransport::methods_and_header_lines()
{
    QFETCH(QString, method);
    QFETCH(QByteArray, body);
    FakeClipsHost host;
    QVERIFY(host.ok());
    host.set_handler([](const HostRequest&) { return HostResponse::text(200, "fine"); });
    QByteArray response;
    // The caller's line carries a non-ASCII character, to check how it is encoded on the wire.
    const int status = http_request(method, host.base_url() + "/echo", body,
                                    {QStringLiteral("X-Extra: \u00e4")}, response);
    QCOMPARE(status, 200);
    QCOMPARE(response, QByteArray("fine"));
    const auto requests = host.requests();
    QCOMPARE(requests.size(), size_t(1));
    const HostRequest& r = requests.front();
    QTEST(r.method, "sent_method");
    QTEST(r.body, "sent_body");
    // For the GET rows the expected Content-Length is empty.
    QTEST(r.header("Content-Length"), "content_length");
    QCOMPARE(r.header("User-Agent"),
             QByteArray("Mozilla/5.0 (Windows NT 10.0; Win64; x64) VeskReplays/1.0"));
    QCOMPARE(r.header("Accept"), QByteArray("application/json, */*"));
    QCOMPARE(r.header("Accept-Language"), QByteArray("en-US,en;q=0.9"));
    // The character must arrive as its two UTF-8 bytes, not re-encoded or escaped.
    QCOMPARE(r.header("X-Extra"), QString::fromUtf8("\u00e4").toUtf8());
    // Defaults first, in order, then the caller's lines.
    const QList<QByteArray> names = header_names(r);
    // All four headers were compared above, so none of these indexes is -1 and the chain of
    // comparisons checks order alone.
    const int ua = names.indexOf("user-agent"), accept = names.indexOf("accept"),
              lang = names.indexOf("accept-language"), extra = names.indexOf("x-extra");
    QVERIFY(ua < accept && accept < lang && lang < extra);
}

void TestHttpTransport::caller_header_with_a_default_name_is_sent_beside_it()
{
    FakeClipsHost host;
    host.set_handler([](const HostRequest&) { return HostResponse::text(200, ""); });
    QByteArray response;
    // The caller's Accept line does not replace the default Accept line.
    QCOMPARE(http_request("GET", host.base_url() + "/x", {}, {"Accept: text/html"}, response), 200);
    const HostRequest r = host.requests().front();
    int accepts = 0;
    for (const auto& h : r.headers)
        accepts += h.first.toLower() == "accept" ? 1 : 0;
    QCOMPARE(accepts, 2);
}

void TestHttpTransport::redirect_is_followed_to_the_last_status()
{
    FakeClipsHost host;
    host.set_handler([](const HostRequest& r) -> std::optional<HostResponse> {
        if (r.path() == "/old") {
            HostResponse moved = HostResponse::text(301, "moved");
            // The relative Location is resolved against the same host, so the second request goes
            // to /new and gets the handler's 404.
            moved.headers << qMakePair(QByteArray("Location"), QByteArray("/new"));
            return moved;
        }
        return HostResponse::text(404, "gone for good");
    });
    QByteArray response;
    // The transport returns the status of the last response in the chain, 404, not the 301.
    QCOMPARE(http_request("GET", host.base_url() + "/old", {}, {}, response), 404);
    QVERIFY(response.endsWith("gone for good"));
    QCOMPARE(host.requests().size(), size_t(2));
}

void TestHttpTransport::redirect_to_another_host_drops_the_authorization()
{
    FakeClipsHost first, second;
    // Both fake hosts listen on loopback but on different ports, and that difference is what makes
    // the redirect cross hosts here.
    const QByteArray target = (second.base_url() + "/api/landed").toUtf8();
    first.set_handler([target](const HostRequest&) {
        HostResponse r = HostResponse::text(307, "");
        r.headers << qMakePair(QByteArray("Location"), target);
        return std::optional<HostResponse>(r);
    });
    second.set_handler([](const HostRequest&) { return HostResponse::text(200, "ok"); });
    QByteArray response;
    QCOMPARE(http_request("POST", first.base_url() + "/api/upload-init", "{}",
                          {"Authorization: Bearer secret-token"}, response),
             200);
    QCOMPARE(first.requests().front().header("Authorization"), QByteArray("Bearer secret-token"));
    const auto landed = second.requests();
    QCOMPARE(landed.size(), size_t(1));
    // A 307 keeps the method and body, so the second host sees a POST.
    QCOMPARE(landed.front().method, QByteArray("POST"));
    QVERIFY(!landed.front().has_header("Authorization"));
}

void TestHttpTransport::etag_is_taken_as_it_arrived()
{
    FakeClipsHost host;
    host.set_handler([](const HostRequest& r) -> std::optional<HostResponse> {
        HostResponse ok = HostResponse::text(200, "");
        if (r.path() == "/lower")
            ok.headers << qMakePair(QByteArray("etag"), QByteArray("   \"abc-1\"   "));
        if (r.path() == "/twice") {
            ok.headers << qMakePair(QByteArray("ETag"), QByteArray("\"first\""));
            ok.headers << qMakePair(QByteArray("ETag"), QByteArray("\"second\""));
        }
        return ok;
    });
    const QByteArray bytes = "part bytes";
    PutResult put = http_put(host.base_url() + "/lower", bytes.constData(), bytes.size());
    QCOMPARE(put.status, 200);
    QCOMPARE(put.etag, QStringLiteral("\"abc-1\""));
    put = http_put(host.base_url() + "/none", bytes.constData(), bytes.size());
    QCOMPARE(put.status, 200);
    // With no ETag header the result is a null QString.
    QCOMPARE(put.etag, QString());
    put = http_put(host.base_url() + "/twice", bytes.constData(), bytes.size());
    // With two ETag lines the later one wins.
    QCOMPARE(put.etag, QStringLiteral("\"second\""));
}

void TestHttpTransport::unreachable_host_gives_0()
{
    // closed_port() gives a loopback port with no listener, so the connection is refused.
    const QString url = QStringLiteral("http://127.0.0.1:%1/api/upload-init").arg(closed_port());
    QByteArray response;
    QCOMPARE(http_request("POST", url, "{}", {}, response), 0);
    const QByteArray bytes = "x";
    QCOMPARE(http_put(url, bytes.constData(), 1).status, 0);
    // A string that does not parse as a URL also ends with status 0, not an error code.
    QCOMPARE(http_request("GET", "not a url at all", {}, {}, response), 0);
}

void TestHttpTransport::only_http_and_https_are_spoken()
{
    // The listener records connections, and the test passes only if none of the non-HTTP URLs
    // reaches it.
    FakeClipsHost listener; // stands on the port a hostile URL names
    QVERIFY(listener.ok());
    const QString port = QString::number(listener.port());
    const QStringList urls = {"gopher://127.0.0.1:" + port + "/_GET%20/%20HTTP/1.0%0D%0A",
                              "ftp://127.0.0.1:" + port + "/file",
                              "dict://127.0.0.1:" + port + "/x", "file:///etc/passwd"};
    const QByteArray bytes = "payload";
    for (const QString& url : urls) {
        QByteArray response;
        QCOMPARE(http_request("GET", url, {}, {}, response), 0);
        // A rejected URL must leave the response empty as well as return 0.
        QVERIFY2(response.isEmpty(), qPrintable(url));
        QCOMPARE(http_put(url, bytes.constData(), bytes.size()).status, 0);
    }
    // Nor through a redirect.
    FakeClipsHost redirector;
    const QByteArray gopher = ("gopher://127.0.0.1:" + port + "/_x").toUtf8();
    redirector.set_handler([gopher](const HostRequest&) {
        HostResponse r = HostResponse::text(302, "");
        r.headers << qMakePair(QByteArray("Location"), gopher);
        return std::optional<HostResponse>(r);
    });
    QByteArray response;
    // The redirect target uses a non-HTTP scheme, so both the request and the PUT end with 0
    // without following it.
    QCOMPARE(http_request("GET", redirector.base_url() + "/go", {}, {}, response), 0);
    QCOMPARE(http_put(redirector.base_url() + "/go", bytes.constData(), bytes.size()).status, 0);
    // The short wait gives any stray connection time to reach the listener before the count is
    // read.
    QTest::qWait(100);
    QCOMPARE(listener.connection_count(), 0);

    QVERIFY(is_http_url("https://clips.example/part/1?sig=x"));
    // The scheme check ignores case.
    QVERIFY(is_http_url("HTTP://127.0.0.1:9/x"));
    QVERIFY(!is_http_url("gopher://127.0.0.1/x"));
    QVERIFY(!is_http_url("file:///etc/passwd"));
    QVERIFY(!is_http_url(""));
    QVERIFY(!is_http_url("/relative/path"));
    // A URL with no host fails even though its scheme is http.
    QVERIFY(!is_http_url("http:///no-host"));
}

void TestHttpTransport::reply_over_the_cap_ends_with_0_and_bounded_memory()
{
    FakeClipsHost host;
    host.set_handler([](const HostRequest& r) {
        HostResponse big;
        if (r.path() == "/huge") {
            big.kind = HostResponse::Kind::Huge;
            // 1 << 30 is 1 GiB, far past the reply cap.
            big.huge_bytes = qint64(1) << 30;
        } else {
            // Any path other than /huge gets a chunked reply that never ends, so only the cap can
            // stop it.
            big.kind = HostResponse::Kind::EndlessChunked;
        }
        return std::optional<HostResponse>(big);
    });
    // The peak is read before both downloads, so the check below covers the larger of the two.
    const long before = peak_rss_kib();
    for (const char* path : {"/huge", "/endless"}) {
        QElapsedTimer clock;
        clock.start();
        QByteArray response;
        QCOMPARE(http_request("GET", host.base_url() + path, {}, {}, response), 0);
        // The transport gives up with 0 but keeps no more than max_reply_bytes of the body.
        QVERIFY(response.size() <= transport_limits().max_reply_bytes);
        QVERIFY2(clock.elapsed() < 60000, qPrintable(QString::number(clock.elapsed())));
    }
    // The cap is 16 MiB; what stays in memory is that (and the growth of one array),
    // not the 1 GiB or endless body offered. AddressSanitizer keeps freed blocks for a
    // while, so its builds get more room.
#if defined(__SANITIZE_ADDRESS__)
    const long allowed_kib = 200 * 1024;
#else
    // 80 * 1024 KiB is 80 MiB: the 16 MiB cap plus room for one growing array, far below the 1 GiB
    // offered.
    const long allowed_kib = 80 * 1024;
#endif
    QVERIFY2(peak_rss_kib() - before < allowed_kib,
             qPrintable(QString::number(peak_rss_kib() - before)));
    // An answer just under the cap arrives whole.
    TransportLimits small = transport_limits();
    // With the cap at 1000, a body of exactly 1000 bytes below is kept whole, so a reply equal to
    // the cap is still accepted.
    small.max_reply_bytes = 1000;
    LimitsGuard guard(small);
    host.set_handler(
        [](const HostRequest&) { return HostResponse::text(500, QByteArray(1000, 'e')); });
    QByteArray response;
    // An error status still returns its body, here 1000 bytes of 'e'.
    QCOMPARE(http_request("GET", host.base_url() + "/fits", {}, {}, response), 500);
    QCOMPARE(response.size(), 1000);
}

void TestHttpTransport::silent_host_ends_within_the_stall_limit()
{
    TransportLimits quick = transport_limits();
    // One second of no progress is the stall limit for this scope only; the guard restores the old
    // limits at the end of the test.
    quick.stall_timeout_s = 1;
    LimitsGuard guard(quick);
    FakeClipsHost host;
    host.set_handler([](const HostRequest&) {
        HostResponse silent;
        silent.kind = HostResponse::Kind::Silence;
        return std::optional<HostResponse>(silent);
    });
    // libcurl averages the speed over a few seconds, so a stall is noticed a few
    // seconds after the limit; far below the default stall limit (60 s) and the overall
    // ceiling either way.
    QElapsedTimer clock;
    clock.start();
    QByteArray response;
    // The host never answers, so only the stall limit can end the call, and it ends with 0.
    QCOMPARE(http_request("POST", host.base_url() + "/api/upload-init", "{}", {}, response), 0);
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    clock.restart();
    const QByteArray bytes(4096, 'b');
    // The PUT path has the same stall limit as http_request.
    QCOMPARE(http_put(host.base_url() + "/put", bytes.constData(), bytes.size()).status, 0);
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
}

void TestHttpTransport::cancel_flag_and_progress()
{
    FakeClipsHost host;
    host.set_handler([](const HostRequest&) { return HostResponse::text(200, "ok"); });
    // The flag is set before the calls, so both end with 0 instead of the host's 200.
    std::atomic<bool> cancel{true};
    QByteArray response;
    QCOMPARE(http_request("POST", host.base_url() + "/x", "body", {}, response, {}, &cancel), 0);
    const QByteArray bytes(1 << 20, 'c');
    QCOMPARE(http_put(host.base_url() + "/p", bytes.constData(), bytes.size(), &cancel).status, 0);

    cancel = false;
    QVector<double> seen;
    // A 3 MiB body (3 << 20 bytes) is large enough that progress is reported more than once.
    QCOMPARE(http_request(
                 "POST", host.base_url() + "/x", QByteArray(3 << 20, 'd'), {}, response,
                 [&](double f) { seen << f; }, &cancel),
             200);
    QVERIFY(!seen.isEmpty());
    for (double f : seen)
        QVERIFY(f >= 0.0 && f <= 1.0);
    // The last report is exactly 1.0 once the transfer completes, and every report lies between 0
    // and 1.
    QCOMPARE(seen.last(), 1.0);
}

void TestHttpTransport::streamed_put_sends_the_head_of_the_memory_put()
{
    QTemporaryDir dir;
    // 3 * 1024 * 1024 + 17 = 3145745 bytes; the extra 17 keeps the size from being a whole number
    // of MiB.
    const QByteArray bytes = random_bytes(3 * 1024 * 1024 + 17, 7);
    const QString file = dir.filePath("clip.bin");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The four-byte "HEAD" and trailing "TAIL" surround the payload, so only offset 4 and length
    // bytes.size() select exactly the payload.
    f.write("HEAD");
    f.write(bytes);
    f.write("TAIL");
    f.close();

    FakeClipsHost host;
    const PutResult from_memory =
        http_put(host.base_url() + "/put/a/part/1", bytes.constData(), bytes.size());
    const PutResult from_file =
        http_put_file(host.base_url() + "/put/a/part/1", file, 4, bytes.size());
    QCOMPARE(from_memory.status, 200);
    QCOMPARE(from_file.status, 200);
    QCOMPARE(from_file.etag, from_memory.etag);
    // The third request is postfields_put, plain libcurl with the whole body in memory, which
    // serves as the reference.
    QCOMPARE(postfields_put(host.base_url() + "/put/a/part/1", bytes), 200);
    const auto requests = host.requests();
    QCOMPARE(requests.size(), size_t(3));
    QCOMPARE(requests[0].method, QByteArray("PUT"));
    QCOMPARE(requests[1].method, QByteArray("PUT"));
    // Identical header lists show that streaming from a file and sending from memory produce the
    // same request head as the reference.
    QCOMPARE(requests[0].headers, requests[1].headers);
    QCOMPARE(requests[2].headers, requests[1].headers);
    QCOMPARE(requests[2].body_sha256, sha(bytes));
    // A matching digest shows that the file read began at offset 4 and stopped before "TAIL".
    QCOMPARE(requests[1].body_sha256, sha(bytes));
    QVERIFY(requests[1].answered_continue); // libcurl asks before a large body
    // Because the headers equal the reference, a PUT carries none of the transport's default lines
    // or an Authorization line.
    QVERIFY(!requests[1].has_header("Authorization"));
    QVERIFY(!requests[1].has_header("Accept-Language"));
}

void TestHttpTransport::streamed_put_survives_a_redirect()
{
    QTemporaryDir dir;
    const QByteArray bytes = random_bytes(200 * 1024, 11);
    const QString file = dir.filePath("part.bin");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    FakeClipsHost host;
    host.set_handler([](const HostRequest& r) -> std::optional<HostResponse> {
        if (r.path() == "/first") {
            HostResponse again = HostResponse::text(307, "");
            again.headers << qMakePair(QByteArray("Location"), QByteArray("/put/x/second"));
            return again;
        }
        // std::nullopt leaves the request to the fake host's own answer, which the test expects to
        // be 200.
        return std::nullopt;
    });
    // Offset 0 and the full length send the whole 200 KiB file.
    const PutResult put = http_put_file(host.base_url() + "/first", file, 0, bytes.size());
    QCOMPARE(put.status, 200);
    const auto requests = host.requests();
    QCOMPARE(requests.size(), size_t(2));
    QCOMPARE(requests[1].path(), QByteArray("/put/x/second"));
    // The body on the redirected request hashes to the whole file, so the file is read again from
    // its offset for the second send.
    QCOMPARE(requests[1].body_sha256, sha(bytes));
}

void TestHttpTransport::put_of_a_file_shorter_than_announced_fails()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("short.bin");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(100, 's'));
    f.close();
    FakeClipsHost host;
    // The file holds 100 bytes but 200 are announced, so the transport fails with 0.
    QCOMPARE(http_put_file(host.base_url() + "/put/x/single", file, 0, 200).status, 0);
    QCOMPARE(
        http_put_file(host.base_url() + "/put/x/single", dir.filePath("missing"), 0, 10).status, 0);
    // No request the host recorded received a full body.
    for (const HostRequest& r : host.requests())
        QVERIFY(!r.complete);
}

void TestHttpTransport::put_replies_are_bounded_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<int>("status");
    // 512 KiB is under the 1 MiB cap set in the test, so this PUT succeeds.
    QTest::newRow("reply under the cap") << int(HostResponse::Kind::Huge) << qint64(512 * 1024)
                                         << 200;
    // 64 MiB is over the cap, so this PUT fails.
    QTest::newRow("reply over the cap") << int(HostResponse::Kind::Huge)
                                        << qint64(64) * 1024 * 1024 << 0;
    // The byte count is ignored for an endless chunked reply.
    QTest::newRow("endless reply") << int(HostResponse::Kind::EndlessChunked) << qint64(0) << 0;
}

// A storage host that answers a PUT with a body: the bytes are dropped, and a body
// over the reply cap ends the PUT as a failure instead of keeping the part busy until
// the overall ceiling.
void TestHttpTransport::put_replies_are_bounded()
{
    QFETCH(int, kind);
    QFETCH(qint64, bytes);
    QFETCH(int, status);
    // The cap is set to 1024 * 1024 = 1048576 bytes, the number the failure detail must name.
    TransportLimits small = transport_limits();
    small.max_reply_bytes = 1024 * 1024;
    LimitsGuard guard(small);
    FakeClipsHost host;
    host.set_handler([=](const HostRequest&) {
        HostResponse big;
        big.kind = HostResponse::Kind(kind);
        big.huge_bytes = bytes;
        // The ETag arrives in every row, but it is returned only when the reply stays under the
        // cap.
        big.headers << qMakePair(QByteArray("ETag"), QByteArray("\"big\""));
        return std::optional<HostResponse>(big);
    });
    const long before = peak_rss_kib();
    QElapsedTimer clock;
    clock.start();
    const QByteArray body = "x";
    const PutResult put = http_put(host.base_url() + "/p", body.constData(), 1);
    QCOMPARE(put.status, status);
    if (status == 0) {
        QCOMPARE(put.error.kind, TransportFailure::ReplyTooLarge);
        QCOMPARE(put.error.detail, QStringLiteral("reply larger than 1048576 bytes"));
    } else {
        QCOMPARE(put.etag, QStringLiteral("\"big\""));
        QCOMPARE(put.error.kind, TransportFailure::None);
        // Only the reply's head is kept, for a refusal's message.
        QCOMPARE(put.reply_head.size(), 4096);
    }
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    // 32 * 1024 KiB is 32 MiB, less than the 64 MiB offered in the over-the-cap row.
    QVERIFY(peak_rss_kib() - before < 32 * 1024);
}

void TestHttpTransport::header_lines_with_line_breaks_are_never_sent_data()
{
    QTest::addColumn<QString>("line");
    // Each row has a CR, LF or NUL somewhere in the line; in the last row the break sits only at
    // the end.
    QTest::newRow("CR LF") << QStringLiteral("Authorization: Bearer a\r\nX-Injected: yes");
    QTest::newRow("second Host") << QStringLiteral("Authorization: Bearer a\r\nHost: evil");
    QTest::newRow("bare LF") << QStringLiteral("Authorization: Bearer a\nX-Injected: yes");
    QTest::newRow("bare CR") << QStringLiteral("Authorization: Bearer a\rX-Injected: yes");
    QTest::newRow("NUL") << QStringLiteral("Authorization: Bearer a") + QChar(0) +
                                QStringLiteral("X-Injected: yes");
    QTest::newRow("trailing CR LF") << QStringLiteral("Content-Type: application/json\r\n");
}

void TestHttpTransport::header_lines_with_line_breaks_are_never_sent()
{
    QFETCH(QString, line);
    FakeClipsHost host;
    for (const char* method : {"POST", "GET", "PUT"}) {
        QByteArray response;
        TransportError error;
        // A rejected line gives -1, not the 0 of a transport failure, for every method including
        // PUT.
        QCOMPARE(http_request(method, host.base_url() + "/api/upload-init", "{}",
                              {QStringLiteral("Accept-Encoding: identity"), line}, response, {},
                              nullptr, &error),
                 -1);
        QVERIFY2(error.detail.contains(QStringLiteral("CR, LF or NUL")), qPrintable(error.detail));
    }
    // Because no connection was ever made, the lines are checked before connecting.
    QCOMPARE(host.connection_count(), 0);
    // The same call with the line cut at its break goes out as one line each.
    QByteArray response;
    // The error starts out filled with a stale value so the test can check that a successful call
    // resets it.
    TransportError error{TransportFailure::Other, QStringLiteral("stale")};
    // section keeps the text before the first CR, LF or NUL; for example "Authorization: Bearer
    // a\r\nX-Injected: yes" becomes "Authorization: Bearer a".
    const QString clean = line.section(QRegularExpression(QStringLiteral("[\r\n\\x{0}]")), 0, 0);
    QCOMPARE(http_request("GET", host.base_url() + "/auth/me", {}, {clean}, response, {}, nullptr,
                          &error),
             401);
    QCOMPARE(error.kind, TransportFailure::None);
    QVERIFY(error.detail.isEmpty());
    // This is the only recorded request, because the rejected calls above never connected.
    const QByteArray head = host.requests().front().head;
    // Every LF in the head must be part of a CR LF, and exactly one Host line may appear.
    QCOMPARE(head.count('\n'), head.count("\r\n"));
    QCOMPARE(head.count("\r\nHost: "), 1);
    QVERIFY(!head.contains("X-Injected"));
}

void TestHttpTransport::redirect_loops_end_after_a_few_requests_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<int>("status");
    QTest::newRow("POST, 307 to itself") << QByteArray("POST") << 307;
    QTest::newRow("POST, 308 to itself") << QByteArray("POST") << 308;
    QTest::newRow("GET, 302 to itself") << QByteArray("GET") << 302;
    // "PUT-bytes" is a marker that makes the test use http_put instead of http_request.
    QTest::newRow("PUT of bytes, 307 to itself") << QByteArray("PUT-bytes") << 307;
}

// A host that redirects every request to itself: the body and the Authorization line
// go out a few times, not thousands, and the failure names the loop.
void TestHttpTransport::redirect_loops_end_after_a_few_requests()
{
    QFETCH(QByteArray, method);
    QFETCH(int, status);
    FakeClipsHost host;
    host.set_handler([status](const HostRequest& r) {
        HostResponse loop = HostResponse::text(status, "again");
        // r.target is the target as received, so every redirect points back to the same path.
        loop.headers << qMakePair(QByteArray("Location"), r.target);
        return std::optional<HostResponse>(loop);
    });
    QElapsedTimer clock;
    clock.start();
    const QString url = host.base_url() + "/api/upload-init";
    TransportError error;
    int result = 0;
    if (method == "PUT-bytes") {
        const QByteArray bytes(100, 'p');
        const PutResult put = http_put(url, bytes.constData(), bytes.size());
        result = put.status;
        error = put.error;
    } else {
        QByteArray response;
        result = http_request(QString::fromLatin1(method), url, "{\"a\":1}",
                              {"Authorization: Bearer secret"}, response, {}, nullptr, &error);
    }
    QCOMPARE(result, 0);
    QCOMPARE(error.detail, QStringLiteral("too many redirects"));
    // kMaxRedirects + 1 counts the first request plus one request per redirect followed before the
    // transport gives up.
    QCOMPARE(host.requests().size(), size_t(kMaxRedirects + 1));
    QVERIFY(clock.elapsed() < 20000);
}

VESK_TEST_MAIN(TestHttpTransport)
#include "test_http_transport.moc"
