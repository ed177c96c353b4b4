#include "platform/parent_bound_process.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// "gone" when the process no longer exists or is a zombie nobody reaped yet.
bool process_gone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

// The test's own SIGTERM handler: it marks the file and ends. A child that runs it is
// still a copy of the test, not the program it was about to become.
int g_marker_fd = -1;

extern "C" void mark_and_exit(int)
{
    static const char text[] = "copy";
    if (::write(g_marker_fd, text, sizeof text - 1) < 0)
        ::_exit(4);
    ::_exit(3);
}

// A process that lingers between fork and exec, as a child does on a busy machine.
class SlowStartingProcess : public QProcess
{
public:
    SlowStartingProcess()
    {
#if VESK_QT6
        setChildProcessModifier([] { ::usleep(300 * 1000); });
#endif
    }

#if !VESK_QT6
protected:
    void setupChildProcess() override
    {
        ::usleep(300 * 1000);
    }
#endif
};

} // namespace

class TestParentBoundProcess : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void child_dies_when_its_starter_is_killed_data()
    {
        QTest::addColumn<bool>("bound");
        QTest::newRow("bound child dies") << true;
        QTest::newRow("plain child lives on (the check sees survivors)") << false;
    }

    void child_dies_when_its_starter_is_killed()
    {
        QFETCH(bool, bound);
        QProcess helper;
        if (bound) {
            helper.start(QStringLiteral(VESK_PARENT_BOUND_HELPER),
                         {QStringLiteral("/bin/sleep"), QStringLiteral("300")});
        } else {
            // The same starter without the binding: a shell that backgrounds sleep.
            helper.start(QStringLiteral("/bin/sh"),
                         {QStringLiteral("-c"),
                          QStringLiteral("/bin/sleep 300 & echo $!; exec /bin/sleep 300")});
        }
        QVERIFY(helper.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(helper.canReadLine() || helper.waitForReadyRead(100), 20000);
        const qint64 child = helper.readLine().trimmed().toLongLong();
        QVERIFY(child > 0);
        QVERIFY(!process_gone(child));

        ::kill(static_cast<pid_t>(helper.processId()), SIGKILL);
        QVERIFY(helper.waitForFinished(20000));
        if (bound) {
            QTRY_VERIFY_WITH_TIMEOUT(process_gone(child), 20000);
        } else {
            QTest::qWait(200);
            QVERIFY(!process_gone(child));
            ::kill(static_cast<pid_t>(child), SIGKILL);
        }
    }

    void a_program_asked_to_end_while_starting_ends_as_itself()
    {
        QTemporaryDir dir;
        const QString marker = dir.filePath(QStringLiteral("marker"));
        g_marker_fd = ::open(QFile::encodeName(marker).constData(), O_WRONLY | O_CREAT, 0600);
        QVERIFY(g_marker_fd >= 0);
        struct sigaction ours = {};
        ours.sa_handler = mark_and_exit;
        struct sigaction previous = {};
        QCOMPARE(::sigaction(SIGTERM, &ours, &previous), 0);

        SlowStartingProcess process;
        process.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
        const bool ended = vesk::platform::end_process(process, 20000);

        ::sigaction(SIGTERM, &previous, nullptr);
        ::close(g_marker_fd);
        QVERIFY(ended);
        QFile written(marker);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray());           // the copy never ran our handler
        QCOMPARE(process.exitStatus(), QProcess::CrashExit); // sleep ended by the signal
    }
};

VESK_TEST_MAIN(TestParentBoundProcess)
#include "test_parent_bound_process.moc"
