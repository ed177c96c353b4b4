/*
 * Tests the update checker against a local fake HTTP server, with the libobs log handler and the
 * desktop URL handlers redirected into the test object so results can be read back. Each check
 * runs through run_check, which wires the checker's two signals, starts it and waits until the
 * checker has been deleted. When a prompt is expected, answer_next_box must be called first: its
 * timer presses a button on the modal box from inside the box's own event loop and records the
 * box's title and text. Assertions then read the captured log lines, the URLs handed to the sink
 * and the requests the server recorded.
 */
#include "obs_plugin/update_checker.h"
#include "tests/obs_plugin/fake_http_server.h"
#include "tests/support/test_env.h"

#include <obs.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTextDocument>
#include <QTimer>

#include <cstdarg>

// Registers FakeResponse with the meta-type system so it can be a QTest data column, as in
// hostile_hosts_end_the_check_data.
Q_DECLARE_METATYPE(vesk::test::FakeResponse)

using namespace vesk::update;
using namespace vesk::test;

namespace {

// Every log line libobs passes to capture_log, as "level message". init clears it before each
// test.
QStringList g_log;

// Formats into a fixed 4096-byte buffer, so vsnprintf cuts longer messages short. The numeric
// level stays in front, which is why expected lines start with "300", the value of LOG_INFO.
void capture_log(int level, const char* format, va_list args, void*)
{
    char buf[4096];
    vsnprintf(buf, sizeof buf, format, args);
    g_log << QString::number(level) + QLatin1Char(' ') + QString::fromUtf8(buf);
}

// Keeps only the plugin's tagged lines, so other libobs output does not change the counts the
// tests compare.
QStringList plugin_lines()
{
    return g_log.filter(QStringLiteral("[vesk-clips-plugin]"));
}

// A response with the given status and body, no extra headers and the fourth field false;
// stalled_host_ends_as_a_failure sets that field to true.
FakeResponse json(const QByteArray& body, int status = 200)
{
    return FakeResponse{status, body, {}, false};
}

} // namespace

// Receives what QDesktopServices would open in a browser.
class UrlSink : public QObject
{
    Q_OBJECT
public:
    // URLs in the order QDesktopServices handed them over. init clears it before each test.
    QList<QUrl> opened;
public Q_SLOTS:
    // Found by name through setUrlHandler(..., "open"), so it must stay a slot with this name and
    // signature.
    void open(const QUrl& url) { opened << url; }
};

class TestUpdateChecker : public QObject
{
    Q_OBJECT
    UrlSink sink;

    // Presses `button` on the next modal box and keeps its texts.
    QString answer_next_box(QMessageBox::StandardButton button)
    {
        // Shared so the text outlives this call: the lambda fills it later and the test reads it
        // through pending_text_.
        auto text = std::make_shared<QString>();
        auto* timer = new QTimer(this);
        // Polls every 20 ms because the box is modal. Its nested event loop still runs this timer
        // while run_check is blocked beneath it.
        timer->setInterval(20);
        connect(timer, &QTimer::timeout, this, [timer, text, button] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                *text = box->windowTitle() + QLatin1Char('|') + box->text();
                // Stops and disposes of the timer before the click, so it cannot fire again and
                // answer a later box.
                timer->stop();
                timer->deleteLater();
                box->button(button)->click();
            }
        });
        timer->start();
        // Replaced on each call. It stays empty until a box has been answered, which is how
        // cancel_opens_nothing proves a box appeared.
        pending_text_ = text;
        return {};
    }
    // Title and text of the last box answered, joined by '|'.
    std::shared_ptr<QString> pending_text_;

    // Runs one check against `server` and waits until it has been deleted.
    void run_check(FakeHttpServer& server, int timeout_ms = 30000, int deadline_ms = 0)
    {
        // Has no parent. It has to delete itself, or be deleted by the handlers below, for the
        // wait at the end to finish.
        auto* checker = new UpdateChecker(QUrl(server.base()));
        // A one-second transfer limit, so a stalled host fails quickly (see
        // stalled_host_ends_as_a_failure).
        checker->set_transfer_timeout_ms(1000);
        // When zero, the checker keeps its own default deadline.
        if (deadline_ms > 0)
            checker->set_deadline_ms(deadline_ms);
        // Becomes null once the checker is deleted. That deletion is the only sign this helper
        // uses that a check has finished.
        QPointer<UpdateChecker> alive(checker);
        // The checker is the context object, so both connections are dropped when it is deleted.
        connect(checker, &UpdateChecker::manifest_ready, checker,
                [checker](const ManifestInfo& i) { show_update_prompt(checker, i.version); });
        connect(checker, &UpdateChecker::manifest_failed, checker, [checker](const QString& r) {
            // Logs in the same form the failure tests match: prefix, then the reason at the end.
            blog(LOG_INFO, "[vesk-clips-plugin] update check failed: %s", r.toUtf8().constData());
            checker->deleteLater();
        });
        checker->start();
        // Keeps processing events while it waits, which lets the network replies, the modal box
        // and the deferred deletion all run.
        QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), timeout_ms);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Routes every libobs log call into g_log for the whole run.
        base_set_log_handler(capture_log, nullptr);
        // Sends http and https URLs to the sink instead of a browser. sink is a member, so it
        // lives as long as these handlers.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &sink, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &sink, "open");
    }

    void cleanupTestCase()
    {
        // Removes the handlers so QDesktopServices keeps no pointer to the sink once the test
        // object is gone.
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }

    void init()
    {
        g_log.clear();
        sink.opened.clear();
    }

    void versions_data()
    {
        QTest::addColumn<QString>("latest");
        QTest::addColumn<int>("result"); // compare_versions("1.0.0", latest)
        QTest::newRow("1.0.1") << "1.0.1" << 1;
        QTest::newRow("1.1") << "1.1" << 1;
        QTest::newRow("1..1") << "1..1" << 1;
        QTest::newRow("1.0") << "1.0" << 0;
        QTest::newRow("1.0.0.0") << "1.0.0.0" << 0;
        QTest::newRow("0.9.9") << "0.9.9" << -1;
        QTest::newRow("1.0.0-beta") << "1.0.0-beta" << 0;
        QTest::newRow("v2.0") << "v2.0" << -1;
        QTest::newRow("part too large for int") << "1.99999999999999999999" << 0;
        QTest::newRow("10 beats 9") << "1.0.10" << 1;
    }

    void versions()
    {
        QFETCH(QString, latest);
        QFETCH(int, result);
        // The table assumes installed_version() returns "1.0.0", as do the user-agent and log
        // checks below.
        QCOMPARE(compare_versions(installed_version(), latest), result);
    }

    void newer_version_prompts_and_open_goes_to_the_install_page_only()
    {
        FakeHttpServer server;
        // The manifest also names download URLs on the same server. The checks below prove that
        // neither is requested or opened.
        server.set("/updates/manifest.json",
                   json(R"({"version":"1.0.1","zip_url":")" + server.base().toUtf8() +
                        R"(/evil.zip","exe_url":")" + server.base().toUtf8() + R"(/evil.exe"})"));
        answer_next_box(QMessageBox::Open);
        run_check(server);
        // The captured text is "title|text", so this checks the window title.
        QVERIFY(pending_text_->startsWith(QStringLiteral("Vesk Clips \u2014 update available|")));
        QCOMPARE(sink.opened, QList<QUrl>{QUrl(server.base() + QStringLiteral("/install"))});
        // A single request, the manifest: nothing else was fetched.
        QCOMPARE(server.seen.size(), 1);
        QCOMPARE(server.seen[0].method, QByteArray("GET"));
        QCOMPARE(server.seen[0].path, QByteArray("/updates/manifest.json"));
        // The user-agent carries the installed version.
        QCOMPARE(server.seen[0].headers.value("user-agent"), QByteArray("VeskClipsPlugin/1.0.0"));
        QCOMPARE(plugin_lines(), QStringList{QStringLiteral(
                                     "300 [vesk-clips-plugin] update available: 1.0.0 -> 1.0.1")});
    }

    void cancel_opens_nothing()
    {
        FakeHttpServer server;
        // Version 2.0 is newer, so a box appears.
        server.set("/updates/manifest.json", json(R"({"version":"2.0"})"));
        answer_next_box(QMessageBox::Cancel);
        run_check(server);
        // A box was shown and answered, yet nothing was opened.
        QVERIFY(!pending_text_->isEmpty());
        QVERIFY(sink.opened.isEmpty());
    }

    void html_in_the_version_is_shown_literally()
    {
        // First checks the prompt text directly: rendered as HTML, the hostile version must come
        // back as plain text.
        const QString hostile = QStringLiteral("9<img src=x onerror=1><b>pwn</b>");
        QTextDocument doc;
        doc.setHtml(update_prompt_text(installed_version(), hostile));
        QVERIFY(doc.toPlainText().contains(hostile));

        FakeHttpServer server;
        server.set("/updates/manifest.json", json(R"({"version":"9.<a href='x'>go</a>"})"));
        answer_next_box(QMessageBox::Cancel);
        run_check(server);
        // The box text holds the escaped markup, so the tags reach the box as characters.
        QVERIFY(pending_text_->contains(QStringLiteral("9.&lt;a href=")));
    }

    void up_to_date_logs_without_prompt()
    {
        FakeHttpServer server;
        server.set("/updates/manifest.json", json(R"({"version":"1.0.0.0"})"));
        run_check(server);
        QCOMPARE(plugin_lines(),
                 QStringList{QStringLiteral("300 [vesk-clips-plugin] up to date (1.0.0)")});
    }

    void failures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // Error statuses leave the reason to Qt, so for those rows only the prefix is checked.
        QTest::addColumn<QString>("reason"); // empty: Qt's own error text
        QTest::newRow("404") << 404 << QByteArray("{}") << "";
        QTest::newRow("500") << 500 << QByteArray(R"({"version":"9"})") << "";
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << "manifest is not a JSON object";
        QTest::newRow("array") << 200 << QByteArray(R"([{"version":"9"}])")
                               << "manifest is not a JSON object";
        QTest::newRow("no version")
            << 200 << QByteArray(R"({"zip_url":"x"})") << "manifest missing version field";
        QTest::newRow("empty version")
            << 200 << QByteArray(R"({"version":""})") << "manifest missing version field";
        QTest::newRow("number version")
            << 200 << QByteArray(R"({"version":2})") << "manifest missing version field";
        // A 1 MiB body, well over the 64 KiB limit.
        QTest::newRow("1 MB body")
            << 200 << QByteArray(1 << 20, ' ') << "manifest larger than 64 KiB";
    }

    void failures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, reason);
        FakeHttpServer server;
        server.set("/updates/manifest.json", json(body, status));
        run_check(server);
        const QStringList lines = plugin_lines();
        // Each failure is logged exactly once.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(
            lines[0].startsWith(QStringLiteral("300 [vesk-clips-plugin] update check failed: ")),
            qPrintable(lines[0]));
        if (!reason.isEmpty())
            QVERIFY2(lines[0].endsWith(reason), qPrintable(lines[0]));
        QVERIFY(sink.opened.isEmpty());
    }

    void stalled_host_ends_as_a_failure()
    {
        FakeHttpServer server;
        // Fourth field true: the server holds the reply back.
        server.set("/updates/manifest.json", FakeResponse{200, "{\"version\":\"9\"}", {}, true});
        QElapsedTimer t;
        t.start();
        // A 60 s wait limit, so the elapsed time measures the checker rather than the wait.
        run_check(server, 60000);
        // Ends about a second after the stall (the checker's 1 s transfer limit), not at
        // the default 15 s limit nor never.
        QVERIFY2(t.elapsed() < 12000, qPrintable(QString::number(t.elapsed())));
        // The stall ends in one failure line, not several.
        QCOMPARE(plugin_lines().size(), 1);
        QVERIFY(plugin_lines()[0].contains(QStringLiteral("update check failed")));
    }

    // Hosts that would keep the check alive: a redirect loop ends after a few requests,
    // a host dripping bytes faster than the stall time-out ends at the overall deadline.
    void hostile_hosts_end_the_check_data()
    {
        // Needs the Q_DECLARE_METATYPE at the top.
        QTest::addColumn<FakeResponse>("response");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("max_requests");
        // A 307 to its own path. Allowing kMaxRedirects redirects plus the first request gives the
        // bound on requests.
        QTest::newRow("redirect to itself")
            << FakeResponse{307, "", {{"Location", "/updates/manifest.json"}}, false}
            << "too many redirects" << UpdateChecker::kMaxRedirects + 1;
        // 2000 padding bytes at 100 ms each would take 200 s. Every byte arrives inside the 1 s
        // transfer limit, so only the 1.5 s deadline can end it.
        QTest::newRow("one byte every 100 ms")
            << FakeResponse{200, QByteArray(2000, ' ') + "{\"version\":\"9\"}", {}, false, 100}
            << "no complete manifest within 1.5 s" << 1;
    }

    void hostile_hosts_end_the_check()
    {
        QFETCH(FakeResponse, response);
        QFETCH(QString, reason);
        QFETCH(int, max_requests);
        FakeHttpServer server;
        server.set("/updates/manifest.json", response);
        // Sets a 1500 ms deadline, the 1.5 s named in the expected reason.
        run_check(server, 20000, 1500);
        const QStringList lines = plugin_lines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].endsWith(QStringLiteral("update check failed: ") + reason),
                 qPrintable(lines[0]));
        // At most max_requests requests reached the server.
        QVERIFY2(server.seen.size() <= max_requests, qPrintable(QString::number(server.seen.size())));
        QVERIFY(sink.opened.isEmpty());
    }

    void redirect_is_followed_the_same_way_in_both_qt_versions()
    {
        FakeHttpServer server;
        // A 301 with an absolute Location pointing at /moved.json.
        server.set(
            "/updates/manifest.json",
            FakeResponse{301, "", {{"Location", server.base().toUtf8() + "/moved.json"}}, false});
        server.set("/moved.json", json(R"({"version":"0.5"})"));
        run_check(server);
        // 0.5 is older than 1.0.0, so reaching this line proves the redirect was followed to the
        // moved manifest.
        QCOMPARE(plugin_lines(),
                 QStringList{QStringLiteral("300 [vesk-clips-plugin] up to date (1.0.0)")});
    }
};

VESK_TEST_GUI_MAIN(TestUpdateChecker)
#include "test_update_checker.moc"
