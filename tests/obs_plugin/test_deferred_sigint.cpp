// SIGINT while deferred: the handler that was installed before runs on the thread that
// installed the deferral, from its event loop, once per signal, never inside the
// signal; uninstalling puts that handler back.
#include "obs_plugin/deferred_sigint.h"
#include "tests/support/test_env.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <atomic>
#include <csignal>
#include <thread>

using namespace vesk::obs_bridge;

namespace {

// Counts every run of the host handler, from any thread.
std::atomic<int> g_calls{0};
// Runs counted while raise_sigint is still inside ::raise, that is, runs in signal context rather
// than later from the event loop.
std::atomic<int> g_calls_inside_raise{0};
std::atomic<bool> g_raising{false};
// Set when the host handler ran on a thread other than the application's main thread.
std::atomic<bool> g_off_ui_thread{false};

// Stands for OBS's own handler.
void host_handler(int)
{
    ++g_calls;
    if (g_raising)
        ++g_calls_inside_raise;
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        g_off_ui_thread = true;
}

void raise_sigint()
{
    // raise runs a handler on the calling thread before it returns, so this flag brackets exactly
    // the runs made inside the signal.
    g_raising = true;
    ::raise(SIGINT);
    g_raising = false;
}

// Installs a handler with an empty mask and no flags.
void set_handler(void (*handler)(int))
{
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
}

// Passing no new action only reads the current SIGINT disposition.
void (*current_handler())(int)
{
    struct sigaction sa = {};
    ::sigaction(SIGINT, nullptr, &sa);
    return sa.sa_handler;
}

void other_handler(int) {}

} // namespace

class TestDeferredSigint : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each test starts with zeroed counters and the host handler installed.
    void init()
    {
        g_calls = 0;
        g_calls_inside_raise = 0;
        g_off_ui_thread = false;
        set_handler(host_handler);
    }

    // Uninstall first so the deferral no longer holds a handler, then reset SIGINT to its default
    // action.
    void cleanup()
    {
        uninstall_deferred_sigint();
        set_handler(SIG_DFL);
    }

    void the_host_handler_runs_later_on_the_ui_thread_once_per_signal()
    {
        QVERIFY(install_deferred_sigint());
        QVERIFY(current_handler() != host_handler);
        raise_sigint();
        raise_sigint();
        // A signal raised on another thread lands there; the handler still runs here.
        std::thread([] { ::raise(SIGINT); }).join();
        QCOMPARE(g_calls.load(), 0);
        // Waits up to 30 s for the event loop to run the handler three times; the short wait after
        // it shows no fourth run follows.
        QTRY_COMPARE_WITH_TIMEOUT(g_calls.load(), 3, 30000);
        QTest::qWait(50);
        QCOMPARE(g_calls.load(), 3);
        QCOMPARE(g_calls_inside_raise.load(), 0);
        QVERIFY(!g_off_ui_thread);
    }

    void uninstall_puts_the_host_handler_back()
    {
        QVERIFY(install_deferred_sigint());
        QVERIFY(install_deferred_sigint()); // twice is once
        uninstall_deferred_sigint();
        QVERIFY(current_handler() == host_handler);
        raise_sigint();
        // After uninstalling, the host handler again runs directly inside raise.
        QCOMPARE(g_calls_inside_raise.load(), 1);
        uninstall_deferred_sigint(); // nothing installed: no effect
        QVERIFY(current_handler() == host_handler);
        // Installable again afterwards.
        QVERIFY(install_deferred_sigint());
        raise_sigint();
        // One direct run from before plus one deferred run gives 2.
        QTRY_COMPARE_WITH_TIMEOUT(g_calls.load(), 2, 30000);
    }

    void a_handler_set_after_ours_is_left_alone()
    {
        QVERIFY(install_deferred_sigint());
        set_handler(other_handler);
        uninstall_deferred_sigint();
        // A handler installed after ours is left in place by uninstall.
        QVERIFY(current_handler() == other_handler);
    }

    void nothing_to_defer_without_a_host_handler_data()
    {
        QTest::addColumn<bool>("ignored");
        QTest::newRow("default action") << false;
        QTest::newRow("ignored") << true;
    }
    void nothing_to_defer_without_a_host_handler()
    {
        QFETCH(bool, ignored);
        set_handler(ignored ? SIG_IGN : SIG_DFL);
        // With SIG_DFL or SIG_IGN there is no function to defer, so install reports false and
        // leaves the disposition as it was.
        QVERIFY(!install_deferred_sigint());
        QVERIFY(current_handler() == (ignored ? SIG_IGN : SIG_DFL));
    }

    void a_handler_that_uninstalls_us_ends_the_dispatch()
    {
        // OBS's handler closes the application, which unloads the module.
        static std::atomic<int> calls{0};
        calls = 0;
        // A lambda without captures converts to a plain handler pointer, so the counter is static
        // instead of captured. The first deferred run uninstalls us, the second pending signal is
        // not dispatched, and installing again still works.
        set_handler([](int) {
            ++calls;
            uninstall_deferred_sigint();
        });
        QVERIFY(install_deferred_sigint());
        raise_sigint();
        raise_sigint();
        QTRY_VERIFY_WITH_TIMEOUT(calls.load() >= 1, 30000);
        QTest::qWait(50);
        QCOMPARE(calls.load(), 1);
        QVERIFY(current_handler() != nullptr);
        QVERIFY(install_deferred_sigint());
    }
};

VESK_TEST_MAIN(TestDeferredSigint)
#include "test_deferred_sigint.moc"
