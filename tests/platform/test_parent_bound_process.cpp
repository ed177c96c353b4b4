#include "platform/parent_bound_process.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <sys/types.h>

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
};

VESK_TEST_MAIN(TestParentBoundProcess)
#include "test_parent_bound_process.moc"
