// The browser login: the callback server as a browser (and worse) talks to it, the
// whole login with a stand-in browser, and the stored login file.

#include "model/paths.h"
#include "sharing/auth_store.h"
#include "sharing/clips_uploader.h"
#include "sharing/oauth_server.h"
#include "sharing/profile_fetch.h"
#include "tests/support/fake_clips_host.h"
#include "tests/support/planted_files.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <future>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vesk::upload;
using vesk::test::FakeBrowser;
using vesk::test::FakeClipsHost;
using vesk::test::HostRequest;
using vesk::test::HostResponse;
using vesk::test::Plant;

namespace {

using Chunks = QList<QPair<QByteArray, int>>;

// The same exchange from a child process running as the account "nobody" (the caller
// must be root): another local user's program calling the port.
QByteArray exchange_as_nobody(quint16 port, const Chunks& chunks, int timeout_ms)
{
    int out[2];
    if (::pipe(out) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        // This runs only in the child, where fork returned 0. Supplementary groups are dropped
        // before the group, and the group before the user, because after setuid the process can no
        // longer change them. Any failure exits with 2 and writes nothing, so the parent reads an
        // empty reply.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        // The reply goes to the pipe. _exit ends the child without running the atexit handlers or
        // static destructors it inherited from the test process.
        const QByteArray reply = vesk::test::raw_exchange(port, chunks, timeout_ms);
        ::write(out[1], reply.constData(), size_t(reply.size()));
        ::_exit(0);
    }
    ::close(out[1]);
    QByteArray reply;
    char buffer[4096];
    // The loop ends at end of file. That comes only because the parent closed its own copy of the
    // write end above and the child's exit closed the last one.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        reply.append(buffer, int(n));
    ::close(out[0]);
    // waitpid reaps the child so it does not linger as a zombie. The exit status is not examined,
    // and a failed switch shows up only as an empty reply.
    int status = 0;
    ::waitpid(child, &status, 0);
    return reply;
}

// Sends the chunks from another thread (or, as another user, from a child process)
// while this thread's event loop serves the callback server; returns the reply.
QByteArray exchange(quint16 port, const Chunks& chunks, int timeout_ms = 30000,
                    bool as_nobody = false)
{
    // launch::async makes the exchange run on a real second thread. The lambda copies port and
    // chunks, so nothing refers to this frame.
    auto reply = std::async(std::launch::async, [=] {
        return as_nobody ? exchange_as_nobody(port, chunks, timeout_ms)
                         : vesk::test::raw_exchange(port, chunks, timeout_ms);
    });
    // The OAuthServer lives on this thread, so without pumping the event loop in 10 ms slices it
    // could never accept or answer, and the exchange would only end by timing out.
    while (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return reply.get();
}

QByteArray get(const QByteArray& target)
{
    // The target is inserted verbatim, so percent escapes reach the server exactly as the rows
    // write them.
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
}

QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Only the permission bits are returned. A failed stat gives 0, which matches neither 0600 nor
// 0644.
mode_t file_mode(const QString& path)
{
    struct stat st
    {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Filled by collect_message while it is installed as the Qt message handler, so profile_and_avatar
// can scan everything logged for token text.
QStringList g_messages;
void collect_message(QtMsgType, const QMessageLogContext&, const QString& text)
{
    g_messages << text;
}

} // namespace

class TestLogin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void callback_requests_data();
    void callback_requests();
    void only_the_first_callback_counts();
    void silent_connections_neither_block_nor_lock_out();
    void login_url_and_stored_login();
    void login_outcomes_data();
    void login_outcomes();
    void login_times_out();
    void stored_login_is_owner_only_from_the_start();
    void unwritable_login_file_fails_the_login();
    void load_auth_cases_data();
    void load_auth_cases();
    void non_ascii_data_folder();
    void token_goes_only_to_safe_bases();
    void a_newer_login_survives_clearing_an_old_token();
    void profile_and_avatar();
    void refused_tokens_never_reach_the_wire_data();
    void refused_tokens_never_reach_the_wire();
    void planted_entries_at_the_login_path_data();
    void planted_entries_at_the_login_path();
};

// Qt runs init before every test function, so each test, and each data row, starts without a
// stored login file.
void TestLogin::init()
{
    clear_auth();
}

// The int beside each chunk is 0 in every row except the split row, where the second chunk carries
// 50. Rows with an empty page_says skip the page checks.
void TestLogin::callback_requests_data()
{
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<bool>("emitted");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("reply_start");
    QTest::addColumn<QByteArray>("page_says");
    QTest::addColumn<bool>("other_user"); // sent by a program of another account

    QTest::newRow("token and user")
        << Chunks{{get("/callback?token=tok123&user=alice"), 0}} << true << "tok123"
        << "alice"
        << "" << QByteArray("HTTP/1.1 200 OK\r\n") << QByteArray("Logged in") << false;
    // The path is ignored and parameter order does not matter. Only the query decides.
    QTest::newRow("any path") << Chunks{{get("/some/where?user=bob&token=t2"), 0}} << true << "t2"
                              << "bob"
                              << "" << QByteArray("HTTP/1.1 200 OK\r\n") << QByteArray("Logged in")
                              << false;
    QTest::newRow("only an error") << Chunks{{get("/cb?error=access%20denied"), 0}} << true << ""
                                   << ""
                                   << "access denied" << QByteArray("HTTP/1.1 200 OK\r\n")
                                   << QByteArray("Login failed") << false;
    // When a token is present the page says Logged in, even though the error is still passed on in
    // the result.
    QTest::newRow("token and error")
        << Chunks{{get("/cb?token=t3&error=partial"), 0}} << true << "t3"
        << ""
        << "partial" << QByteArray("HTTP/1.1 200 OK\r\n") << QByteArray("Logged in") << false;
    // Trace of the token: %2B gives '+', %25 gives '%', the literal '+' stays '+' rather than
    // becoming a space, %7E gives '~' and %26 gives '&'. In the user name, %C3%BC is the UTF-8 for
    // ü and %20 is a space.
    QTest::newRow("escapes decoded, plus kept")
        << Chunks{{get("/cb?token=a%2Bb%25c+d%7E%26&user=J%C3%BCrgen+K%20L"), 0}} << true
        << QString::fromUtf8("a+b%c+d~&") << QString::fromUtf8("J\u00fcrgen+K L") << ""
        << QByteArray("HTTP/1.1 200 OK\r\n") << QByteArray("Logged in") << false;
    // A token that is not bearer-token text (visible ASCII, no blank), or a user name
    // with a control character, ends the login as a failure and is handed over nowhere.
    const QString refused = invalid_callback_text();
    // Every hostile row still fires the signal, but with an empty token and user and the
    // invalid_callback_text error, and the page says Login failed.
    const struct
    {
        const char* name;
        QByteArray target;
    } hostile[] = {
        {"CR LF in the token", "/cb?token=a%0D%0AX-Injected:%20yes&user=u"},
        {"bare LF in the token", "/cb?token=a%0Ab&user=u"},
        {"bare CR in the token", "/cb?token=a%0Db"},
        {"NUL in the token", "/cb?token=a%00b"},
        {"blank in the token", "/cb?token=a%20b"},
        {"tab in the token", "/cb?token=a%09b"},
        {"DEL in the token", "/cb?token=a%7Fb"},
        {"non-ASCII token", "/cb?token=t%C3%BC"},
        {"CR LF in the user name", "/cb?token=good&user=u%0D%0AX-Injected:%20yes"},
        {"bare LF in the user name", "/cb?token=good&user=u%0AX-Injected:%20yes"},
        {"NUL in the user name", "/cb?token=good&user=u%00"},
        {"line separator in the user name", "/cb?token=good&user=u%E2%80%A8v"},
        {"bad token beside an error", "/cb?token=a%0Ab&error=denied"},
    };
    for (const auto& row : hostile)
        QTest::newRow(row.name) << Chunks{{get(row.target), 0}} << true << ""
                                << "" << refused << QByteArray("HTTP/1.1 200 OK\r\n")
                                << QByteArray("Login failed") << false;
    // A request without a query, such as a favicon fetch, gets a page but no signal, so the login
    // keeps waiting.
    QTest::newRow("no query") << Chunks{{get("/favicon.ico"), 0}} << false << ""
                              << ""
                              << "" << QByteArray("HTTP/1.1 200 OK\r\n")
                              << QByteArray("Login failed") << false;
    // Only GET is answered with a page. A POST gets 405 with no page check, and no signal even
    // though it carries a token.
    QTest::newRow("POST with a token")
        << Chunks{{"POST /cb?token=evil HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 0}}
        << false << ""
        << ""
        << "" << QByteArray("HTTP/1.1 405 Method Not Allowed\r\n") << QByteArray() << false;
    // The request line is split inside a parameter name, so the server must buffer until the head
    // is complete before parsing the query.
    QTest::newRow("request line in two segments")
        << Chunks{{"GET /cb?tok", 0}, {"en=split&user=u HTTP/1.1\r\nHost: x\r\n\r\n", 50}} << true
        << "split"
        << "u"
        << "" << QByteArray("HTTP/1.1 200 OK\r\n") << QByteArray("Logged in") << false;
    // 9000 pad bytes push the head past 8 KiB. An empty reply_start matches any reply, so this row
    // only checks that no signal fires and that a later callback is still taken.
    QTest::newRow("head over 8 KiB")
        << Chunks{{"GET /cb?token=big HTTP/1.1\r\nX-Pad: " + QByteArray(9000, 'p') + "\r\n\r\n", 0}}
        << false << ""
        << ""
        << "" << QByteArray() << QByteArray() << false;
    // Any local account can reach the port: a program of another user (here "nobody")
    // is refused whatever it sends, and the login keeps waiting for the real callback.
    const QByteArray refused_page =
        "Refused \xe2\x80\x94 this request came from a program of another user";
    // Rows marked other_user send from a child process running as user and group 65534, which the
    // helper above calls nobody.
    QTest::newRow("token and user from another user")
        << Chunks{{get("/?token=planted&user=mallory"), 0}} << false << ""
        << ""
        << "" << QByteArray("HTTP/1.1 403 Forbidden\r\n") << refused_page << true;
    QTest::newRow("error from another user")
        << Chunks{{get("/?error=x"), 0}} << false << ""
        << ""
        << "" << QByteArray("HTTP/1.1 403 Forbidden\r\n") << refused_page << true;
}

void TestLogin::callback_requests()
{
    QFETCH(Chunks, chunks);
    QFETCH(bool, emitted);
    QFETCH(QByteArray, reply_start);
    QFETCH(QByteArray, page_says);
    QFETCH(bool, other_user);
    // Only root can switch the child to another account, so these rows are skipped otherwise.
    if (other_user && ::geteuid() != 0)
        QSKIP("running the caller as another user (nobody) needs root");
    OAuthServer server;
    QVERIFY(server.listen());
    QVERIFY(server.port() > 0);
    QSignalSpy spy(&server, &OAuthServer::tokenReceived);
    const QByteArray reply = exchange(quint16(server.port()), chunks, 30000, other_user);
    QVERIFY2(reply.startsWith(reply_start), reply.left(80).constData());
    if (!page_says.isEmpty()) {
        QVERIFY(reply.contains("Content-Type: text/html; charset=utf-8\r\n"));
        QVERIFY(reply.contains("Connection: close\r\n"));
        // The page is everything after the blank line that ends the head, and Content-Length must
        // equal its byte count.
        const QByteArray page = reply.mid(reply.indexOf("\r\n\r\n") + 4);
        QVERIFY(reply.contains("Content-Length: " + QByteArray::number(page.size()) + "\r\n"));
        QVERIFY(page.startsWith("<!doctype html>"));
        // A page_says that already contains the dash bytes, such as the refusal text, is matched
        // whole. The others must be followed by the standard closing sentence.
        QVERIFY(page.contains(page_says.contains("\xe2\x80\x94")
                                  ? page_says
                                  : page_says + " \xe2\x80\x94 you can close this tab."));
    }
    QCOMPARE(spy.count(), emitted ? 1 : 0);
    // After one result the server stops. The follow-up uses a 500 ms timeout because an empty
    // reply is expected, and waiting 30 s would only slow the test.
    if (emitted) {
        const auto r = spy.at(0).at(0).value<OAuthServer::Result>();
        QTEST(r.token, "token");
        QTEST(r.user, "user");
        QTEST(r.error, "error");
        // The server has stopped: the browser's next request finds nobody.
        QVERIFY(exchange(quint16(server.port()), {{get("/cb?token=again"), 0}}, 500).isEmpty());
    } else {
        // Still listening: a real callback afterwards is taken.
        exchange(quint16(server.port()), {{get("/cb?token=later"), 0}});
        // A row that fired nothing leaves the same server listening, and the real callback then
        // yields exactly one signal with its token.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<OAuthServer::Result>().token, QStringLiteral("later"));
    }
}

void TestLogin::only_the_first_callback_counts()
{
    OAuthServer server;
    QVERIFY(server.listen());
    QSignalSpy spy(&server, &OAuthServer::tokenReceived);
    // Both connections are open before either sends its request.
    const int early = vesk::test::open_silent_connection(quint16(server.port()));
    QVERIFY(early >= 0);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    exchange(quint16(server.port()), {{get("/cb?token=first"), 0}});
    QCOMPARE(spy.count(), 1);
    const QByteArray second = get("/cb?token=second");
    ::write(early, second.constData(), size_t(second.size()));
    // The second request arrives on the older connection after a result was already taken. The 200
    // ms wait gives the server time to handle it, and the count must stay at one.
    QTest::qWait(200);
    vesk::test::close_connection(early);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<OAuthServer::Result>().token, QStringLiteral("first"));
}

void TestLogin::silent_connections_neither_block_nor_lock_out()
{
    OAuthServer server;
    QVERIFY(server.listen());
    QSignalSpy spy(&server, &OAuthServer::tokenReceived);
    // Twenty connections that never send anything must not stall the server or use up its capacity
    // to serve a real callback.
    QList<int> silent;
    for (int i = 0; i < 20; ++i)
        silent << vesk::test::open_silent_connection(quint16(server.port()));
    QElapsedTimer gap;
    qint64 worst_gap = 0;
    // The ticker fires every 10 ms and records the longest gap between ticks, so any stretch in
    // which the event loop was blocked shows up as a large gap.
    QTimer ticker;
    ticker.setInterval(10);
    connect(&ticker, &QTimer::timeout, this,
            [&] { worst_gap = std::max(worst_gap, gap.restart()); });
    gap.start();
    ticker.start();
    QElapsedTimer clock;
    clock.start();
    // raw_exchange is called directly instead of exchange, so this loop can pump in 5 ms slices
    // while the ticker measures.
    auto reply = std::async(std::launch::async, [port = quint16(server.port())] {
        return vesk::test::raw_exchange(port, {{get("/cb?token=patient"), 0}}, 30000);
    });
    while (reply.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ticker.stop();
    for (int fd : silent)
        vesk::test::close_connection(fd);
    QVERIFY(reply.get().startsWith("HTTP/1.1 200 OK"));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<OAuthServer::Result>().token, QStringLiteral("patient"));
    // A blocking read would freeze the loop for 2 s per silent connection; on an idle
    // machine the worst gap stays under 100 ms. The limit is ten times what a loaded
    // 2-core runner shows and still half the freeze it catches.
    QVERIFY2(worst_gap < 1000, qPrintable(QString::number(worst_gap)));
    // Served once the silent connections time out (2 s), not locked out.
    QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
}

void TestLogin::login_url_and_stored_login()
{
    QCOMPARE(login_url("https://clips.example", 5123),
             QStringLiteral("https://clips.example/auth/login?from=desktop&port=5123"));
    FakeBrowser browser;
    // Zo%C3%AB is the UTF-8 escape of Zoë, which must be stored as raw UTF-8 in the file.
    browser.set_callback_target("/cb?token=fresh-token&user=Zo%C3%AB");
    QString error;
    ClipsUploader uploader;
    QVERIFY2(uploader.login(&error, 5000), qPrintable(error));
    browser.join();
    // No stored login yet: the default clips host.
    const QList<QUrl> opened = browser.opened();
    QCOMPARE(opened.size(), 1);
    const QString url = opened.front().toString(QUrl::FullyEncoded);
    QVERIFY(url.startsWith(default_base_url() + "/auth/login?from=desktop&port="));
    QVERIFY(browser.last_reply().contains("Logged in"));
    // The expected bytes pin the stored form: compact JSON with keys in the order base, token,
    // username, and the default base written out even though it came from no stored login.
    QCOMPARE(read_file(auth_file_path()),
             "{\"base\":\"" + default_base_url().toUtf8() +
                 "\",\"token\":\"fresh-token\",\"username\":\"Zo\xc3\xab\"}");
    const AuthInfo info = load_auth();
    QCOMPARE(info.token, QStringLiteral("fresh-token"));
    QCOMPARE(info.username, QString::fromUtf8("Zo\u00eb"));
    QCOMPARE(info.base, default_base_url());

    // A later login goes to the stored base.
    QVERIFY(save_auth({"old", "u", "http://127.0.0.1:9"}));
    browser.set_callback_target("/cb?token=newer");
    QVERIFY(uploader.login(&error, 5000));
    browser.join();
    QVERIFY(browser.opened().last().toString().startsWith(
        "http://127.0.0.1:9/auth/login?from=desktop&port="));
    QCOMPARE(load_auth().token, QStringLiteral("newer"));
    QCOMPARE(load_auth().base, QStringLiteral("http://127.0.0.1:9"));
}

void TestLogin::login_outcomes_data()
{
    QTest::addColumn<QByteArray>("callback");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("stored_token");
    QTest::newRow("error only") << QByteArray("/cb?error=User%20cancelled") << false
                                << "User cancelled"
                                << "kept";
    // A token together with an error counts as a successful login and replaces the stored token.
    QTest::newRow("token and error") << QByteArray("/cb?token=t&error=odd") << true << ""
                                     << "t";
    QTest::newRow("header injected through the token")
        << QByteArray("/cb?token=a%0D%0AX-Injected:%20yes&user=u") << false
        << invalid_callback_text() << "kept";
}

void TestLogin::login_outcomes()
{
    QFETCH(QByteArray, callback);
    QFETCH(bool, ok);
    // A stored login with token kept is planted first, so each row shows whether the outcome
    // replaced it or left it alone.
    QVERIFY(save_auth({"kept", "someone", ""}));
    FakeBrowser browser;
    browser.set_callback_target(callback);
    QString error;
    ClipsUploader uploader;
    QCOMPARE(uploader.login(&error, 5000), ok);
    QTEST(error, "error");
    QTEST(load_auth().token, "stored_token");
}

void TestLogin::login_times_out()
{
    QVERIFY(save_auth({"kept", "someone", ""}));
    FakeBrowser browser; // opens the page, never calls back
    QString error;
    QElapsedTimer clock;
    clock.start();
    // The 300 ms timeout must really be waited out. The lower bound of 250 ms allows for timer
    // coarseness, and the 20 s upper bound catches a hang.
    QVERIFY(!ClipsUploader().login(&error, 300));
    QVERIFY2(clock.elapsed() >= 250 && clock.elapsed() < 20000,
             qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(error, QStringLiteral("Login timed out"));
    QCOMPARE(load_auth().token, QStringLiteral("kept"));
    QCOMPARE(browser.opened().size(), 1);
    // A callback after the time-out finds no server.
    const quint16 port =
        quint16(QUrlQuery(browser.opened().front()).queryItemValue("port").toUInt());
    // The port is taken from the URL the fake browser was given. After the timeout nothing answers
    // there, so the late token cannot be stored.
    QVERIFY(exchange(port, {{get("/cb?token=late"), 0}}, 500).isEmpty());
    QCOMPARE(load_auth().token, QStringLiteral("kept"));
}

void TestLogin::stored_login_is_owner_only_from_the_start()
{
    // Under umask 022 a plainly created file would get 0644, so owner-only permissions must come
    // from save_auth itself.
    const mode_t old_mask = ::umask(022);
    // An older file left readable by others is replaced by an owner-only one.
    write_file(auth_file_path(), "{\"token\":\"old\"}");
    QFile::setPermissions(auth_file_path(), QFile::ReadOwner | QFile::WriteOwner |
                                                QFile::ReadGroup | QFile::ReadOther);
    QCOMPARE(file_mode(auth_file_path()), mode_t(0644));
    // The old 0644 file is replaced, not rewritten in place, so it ends up 0600.
    QVERIFY(save_auth({"secret", "me", "https://clips.example"}));
    QCOMPARE(file_mode(auth_file_path()), mode_t(0600));
    // After clear_auth removes the file, a newly created one must also start out as 0600.
    clear_auth();
    QVERIFY(save_auth({"secret2", "me", ""}));
    QCOMPARE(file_mode(auth_file_path()), mode_t(0600));
    ::umask(old_mask);
    // Nothing but the file itself is left in the folder.
    const QStringList left = QDir(vesk::editor::to_qstring(vesk::editor::app_data_dir()))
                                 .entryList(QDir::Files | QDir::Hidden);
    // No temporary or backup sibling may remain in the data folder after the saves and the clear.
    QCOMPARE(left, QStringList{"clips_auth.json"});
}

void TestLogin::unwritable_login_file_fails_the_login()
{
    // With a folder at the file's path, storing must fail even though the callback itself was
    // valid.
    QVERIFY(QDir().mkpath(auth_file_path())); // a folder where the file should be
    FakeBrowser browser;
    browser.set_callback_target("/cb?token=lost&user=u");
    QString error;
    QVERIFY(!ClipsUploader().login(&error, 5000));
    QVERIFY(error.startsWith("The login could not be stored."));
    // The error text must not reveal the token that could not be stored.
    QVERIFY(!error.contains("lost"));
    // init only calls clear_auth, so the folder has to be removed here or later tests would
    // inherit it.
    QVERIFY(QDir(auth_file_path()).removeRecursively());
    QCOMPARE(load_auth().token, QString());
}

void TestLogin::load_auth_cases_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("base");
    // def is what load_auth reports when base is absent or not text. An empty text base is kept as
    // empty.
    const QString def = default_base_url();
    QTest::newRow("missing") << QByteArray() << ""
                             << ""
                             << "";
    QTest::newRow("not JSON") << QByteArray("token=abc") << ""
                              << ""
                              << "";
    QTest::newRow("array") << QByteArray("[\"abc\"]") << ""
                           << ""
                           << "";
    QTest::newRow("full") << QByteArray(
                                 "{\"token\":\"t\",\"username\":\"u\",\"base\":\"https://b\"}")
                          << "t"
                          << "u"
                          << "https://b";
    // With no base key, load_auth fills in the default base directly.
    QTest::newRow("no base") << QByteArray("{\"token\":\"t\"}") << "t"
                             << "" << def;
    QTest::newRow("empty base") << QByteArray("{\"token\":\"t\",\"base\":\"\"}") << "t"
                                << ""
                                << "";
    // A base that is a number is treated like a missing one and gets the default.
    QTest::newRow("base not text") << QByteArray("{\"token\":\"t\",\"base\":7}") << "t"
                                   << "" << def;
    // A non-text token gives an empty token and a non-text username gives an empty name, while the
    // base still defaults.
    QTest::newRow("token not text") << QByteArray("{\"token\":12,\"username\":[1]}") << ""
                                    << "" << def;
    // A stored token or name that could not travel in one header line is no login.
    QTest::newRow("CR LF in the token")
        << QByteArray("{\"token\":\"a\\r\\nX-Injected: yes\",\"username\":\"u\",\"base\":\"https://b\"}")
        << ""
        << ""
        << "";
    QTest::newRow("NUL in the token")
        << QByteArray("{\"token\":\"a\\u0000b\",\"base\":\"https://b\"}") << ""
        << ""
        << "";
    QTest::newRow("blank in the token") << QByteArray("{\"token\":\"a b\"}") << ""
                                        << ""
                                        << "";
    QTest::newRow("LF in the user name")
        << QByteArray("{\"token\":\"t\",\"username\":\"u\\nX: y\"}") << ""
        << ""
        << "";
}

void TestLogin::load_auth_cases()
{
    QFETCH(QByteArray, content);
    // The missing row writes nothing and relies on init having removed any earlier file.
    if (!content.isEmpty())
        write_file(auth_file_path(), content);
    const AuthInfo info = load_auth();
    QTEST(info.token, "token");
    QTEST(info.username, "username");
    QTEST(info.base, "base");
    // effective_base maps an empty base to default_base_url and returns any other base as stored.
    QCOMPARE(effective_base(info), info.base.isEmpty() ? default_base_url() : info.base);
}

void TestLogin::non_ascii_data_folder()
{
    // The data folder is derived from LOCALAPPDATA here, so the variable is redirected and
    // restored at the end.
    const QByteArray saved = qgetenv("LOCALAPPDATA");
    const QString folder =
        vesk::test::sandbox_root() + QString::fromUtf8("/d\u00e4ten \u65e5\u672c");
    QVERIFY(QDir().mkpath(folder));
    qputenv("LOCALAPPDATA", QFile::encodeName(folder));
    QVERIFY(auth_file_path().startsWith(folder));
    QVERIFY(save_auth({"t1", "\u00fcser", ""}));
    QVERIFY(QFile::exists(folder + "/vesk_clips/clips_auth.json"));
    QCOMPARE(load_auth().username, QString::fromUtf8("\u00fcser"));
    clear_auth();
    QVERIFY(!QFile::exists(folder + "/vesk_clips/clips_auth.json"));
    // Restores the variable, so later tests use the original data folder again.
    qputenv("LOCALAPPDATA", saved);
}

void TestLogin::token_goes_only_to_safe_bases()
{
    // https is accepted for any host, case-insensitive in the scheme, with a port and a path.
    QVERIFY(may_send_token_to("https://clips.example"));
    QVERIFY(may_send_token_to("HTTPS://clips.example:8443/base"));
    QVERIFY(may_send_token_to("http://127.0.0.1:8080"));
    QVERIFY(may_send_token_to("http://127.8.9.1"));
    QVERIFY(may_send_token_to("http://[::1]:9000"));
    QVERIFY(may_send_token_to("http://localhost:9000"));
    QVERIFY(!may_send_token_to("http://clips.example"));
    QVERIFY(!may_send_token_to("http://192.168.1.10"));
    QVERIFY(!may_send_token_to("http://127.0.0.1.evil.example"));
    QVERIFY(!may_send_token_to("ftp://127.0.0.1"));
    QVERIFY(!may_send_token_to(""));
}

void TestLogin::a_newer_login_survives_clearing_an_old_token()
{
    QVERIFY(save_auth({"new-token", "u", ""}));
    // The file is cleared only when its token equals the one passed in, so a newer login stored
    // meanwhile survives.
    QVERIFY(!clear_auth_if_token("old-token"));
    QCOMPARE(load_auth().token, QStringLiteral("new-token"));
    QVERIFY(clear_auth_if_token("new-token"));
    QVERIFY(!QFile::exists(auth_file_path()));
}

void TestLogin::profile_and_avatar()
{
    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collect_message);
    FakeClipsHost host;
    host.set_token("profile-token-xyz");
    // With no stored login, the fake host must see no request at all.
    QCOMPARE(fetch_profile().username, QString()); // not logged in: nothing asked
    QCOMPARE(host.requests().size(), size_t(0));
    QVERIFY(save_auth({"profile-token-xyz", "tester", host.base_url()}));
    const ProfileInfo profile = fetch_profile();
    // The id, name and avatar come from the fake host's profile answer for the matching token.
    QCOMPARE(profile.id, QStringLiteral("42"));
    QCOMPARE(profile.username, QStringLiteral("tester"));
    QCOMPARE(profile.avatar, QStringLiteral("abc123"));
    QCOMPARE(host.requests().back().header("Authorization"),
             QByteArray("Bearer profile-token-xyz"));

    QVERIFY(save_auth({"stale-token", "tester", host.base_url()}));
    // A token the host rejects yields an empty profile, but the stored login is kept, not cleared.
    QCOMPARE(fetch_profile().id, QString()); // 401
    QCOMPARE(load_auth().token, QStringLiteral("stale-token"));

    // Not over plain http to another machine.
    QVERIFY(save_auth({"profile-token-xyz", "tester", "http://clips.example"}));
    // A plain http base on another host is refused before any request, so the token never goes
    // out.
    QCOMPARE(fetch_profile().id, QString());

    FakeClipsHost images;
    // Only the exact target succeeds. The slash in the avatar id must arrive escaped as %2F, and
    // the size must arrive as a query parameter.
    images.set_handler([](const HostRequest& r) -> std::optional<HostResponse> {
        if (r.target == "/avatars/42/abc%2F1.png?size=64")
            return HostResponse::text(200, "\x89PNG-bytes");
        return HostResponse::text(404, "no");
    });
    const QString saved_host = avatar_host_base();
    set_avatar_host_base(images.base_url());
    const QByteArray png = fetch_avatar("42", "abc/1", 64);
    QVERIFY2(png == "\x89PNG-bytes", images.requests().back().target.constData());
    // An unknown avatar gets 404 and an empty result. An empty user id sends nothing at all, which
    // is why exactly two requests are counted.
    QCOMPARE(fetch_avatar("42", "zzz", 64), QByteArray());
    QCOMPARE(fetch_avatar("", "abc", 64), QByteArray());
    QCOMPARE(images.requests().size(), size_t(2));
    // The avatar host and the message handler are restored before the log scan, so later tests are
    // unaffected.
    set_avatar_host_base(saved_host);
    qInstallMessageHandler(previous);
    // No logged message may contain either token, whatever happened above.
    for (const QString& m : g_messages)
        QVERIFY2(!m.contains("token-xyz") && !m.contains("stale-token"), qPrintable(m));
}

void TestLogin::refused_tokens_never_reach_the_wire_data()
{
    QTest::addColumn<QByteArray>("callback"); // empty: the token is planted in the file
    QTest::addColumn<QString>("planted");
    QTest::addColumn<bool>("sent");
    QTest::newRow("clean token from the callback")
        << QByteArray("/cb?token=good-token&user=u") << QString() << true;
    QTest::newRow("CR LF from the callback")
        << QByteArray("/cb?token=good-token%0D%0AX-Injected:%20yes&user=u") << QString() << false;
    QTest::newRow("second Host line from the callback")
        << QByteArray("/cb?token=good-token%0D%0AHost:%20evil.example&user=u") << QString()
        << false;
    QTest::newRow("CR LF planted in the file")
        << QByteArray() << QStringLiteral("good-token\r\nX-Injected: yes") << false;
    QTest::newRow("bare LF planted in the file")
        << QByteArray() << QStringLiteral("good-token\nX-Injected: yes") << false;
}

// What the clips host receives after a login: one request line and header lines that
// are ours alone, with the one Host line, or nothing at all.
void TestLogin::refused_tokens_never_reach_the_wire()
{
    QFETCH(QByteArray, callback);
    QFETCH(QString, planted);
    QFETCH(bool, sent);
    FakeClipsHost host;
    host.set_token("good-token");
    // The planted rows write compact JSON directly, bypassing save_auth, to test what load_auth
    // and fetch_profile do with a token they did not store.
    if (callback.isEmpty()) {
        QJsonObject o;
        o.insert(QLatin1String("token"), planted);
        o.insert(QLatin1String("username"), QStringLiteral("u"));
        o.insert(QLatin1String("base"), host.base_url());
        write_file(auth_file_path(), QJsonDocument(o).toJson(QJsonDocument::Compact));
    } else {
        // Only the base is stored, so the login that follows keeps pointing at the fake host.
        QVERIFY(save_auth({"", "", host.base_url()}));
        FakeBrowser browser;
        browser.set_callback_target(callback);
        QString error;
        QCOMPARE(ClipsUploader().login(&error, 5000), sent);
        browser.join();
    }
    const ProfileInfo profile = fetch_profile();
    const auto requests = host.requests();
    // A refused token must leave no stored token and produce no request at all.
    if (!sent) {
        QCOMPARE(load_auth().token, QString());
        QCOMPARE(requests.size(), size_t(0));
        return;
    }
    QCOMPARE(profile.username, QStringLiteral("tester"));
    QCOMPARE(requests.size(), size_t(1));
    const QByteArray head = requests.front().head;
    QVERIFY2(head.startsWith("GET /auth/me HTTP/1.1\r\n"), head.constData());
    // Exactly one Host line, so an injected second Host line would fail here.
    QCOMPARE(head.count("\r\nHost: "), 1);
    QVERIFY(head.contains("\r\nAuthorization: Bearer good-token\r\n"));
    QVERIFY(!head.contains("X-Injected"));
    // Every line ends in CR LF; no bare CR or LF splits one.
    QCOMPARE(head.count('\n'), head.count("\r\n"));
    QCOMPARE(head.count('\r'), head.count("\r\n"));
}

void TestLogin::planted_entries_at_the_login_path_data()
{
    QTest::addColumn<Plant>("plant");
    QTest::addColumn<bool>("stored");
    QTest::newRow("symlink to a file") << Plant::LinkToFile << true;
    QTest::newRow("dangling symlink") << Plant::DanglingLink << true;
    QTest::newRow("FIFO") << Plant::Fifo << false;
    QTest::newRow("folder") << Plant::Folder << false;
}

// Something planted at "clips_auth.json": the editor's start-up read sees no login at
// once (a FIFO must not hang it), and a login puts an owner-only file of its own in a
// link's place instead of overwriting (or creating) the link's target.
void TestLogin::planted_entries_at_the_login_path()
{
    QFETCH(Plant, plant);
    QFETCH(bool, stored);
    // The path for the planted entry is the real login file path inside the current data folder.
    const std::filesystem::path path = vesk::editor::to_path(auth_file_path());
    // The outside target sits two levels up, beyond the app's data folder, so a write that
    // followed the link would land there.
    const auto planted =
        vesk::test::plant_at(path, plant, path.parent_path().parent_path() / "outside");
    bool hung = false;
    const AuthInfo info = vesk::test::call_without_hanging(planted, [] { return load_auth(); }, &hung);
    QVERIFY2(!hung, "load_auth waited on what was planted");
    QCOMPARE(info.token, QString());
    FakeBrowser browser;
    browser.set_callback_target("/cb?token=fresh&user=u");
    QString error;
    // The link rows succeed because the link itself is replaced. A FIFO or a folder makes the
    // login fail.
    QCOMPARE(ClipsUploader().login(&error, 5000), stored);
    browser.join();
    vesk::test::verify_target_untouched(planted);
    if (stored) {
        vesk::test::verify_link_replaced(planted);
        QCOMPARE(file_mode(auth_file_path()), mode_t(0600));
        QCOMPARE(load_auth().token, QStringLiteral("fresh"));
    } else {
        QVERIFY2(error.startsWith(QStringLiteral("The login could not be stored.")),
                 qPrintable(error));
    }
    // The error_code overload of remove_all does not throw. It removes whatever is left, whether
    // file, link or folder, so the next row starts clean.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
}

VESK_TEST_GUI_MAIN(TestLogin)
#include "test_login.moc"
