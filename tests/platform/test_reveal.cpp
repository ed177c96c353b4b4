// Revealing a file: the desktop's file manager gets the file's URI over a private session
// bus; without one, the containing folder is opened as a URL.
#include "platform/reveal.h"
#include "tests/support/test_env.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

namespace {

// Stands in for the desktop file manager. It is exported on the private bus under the FileManager1
// interface and records every URI passed to ShowItems, so the test can see what reveal_file sent.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString& startup_id)
    {
        Q_UNUSED(startup_id);
        shown << uris;
    }
};

// Registered with QDesktopServices as the handler for file URLs, so opening a folder is recorded
// instead of launching anything.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened << url; }
};

} // namespace

class TestReveal : public QObject
{
    Q_OBJECT
    QProcess bus;
    QString address;
    QTemporaryDir tmp;
    QString file;

private Q_SLOTS:
    void initTestCase()
    {
        // Starts a private dbus-daemon that prints its address on stdout. The address is put into
        // DBUS_SESSION_BUS_ADDRESS before sessionBus() is first used, so the code under test talks
        // to this bus.
        bus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"),
                   QStringLiteral("--print-address=1")});
        QVERIFY(bus.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(bus.canReadLine(), 30000);
        address = QString::fromUtf8(bus.readLine()).trimmed();
        QVERIFY(!address.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        QVERIFY(QDBusConnection::sessionBus().isConnected());

        // The Cyrillic folder name, and a file name with '#', '%' and spaces, test how the path is
        // encoded as a URI.
        QDir(tmp.path()).mkpath(QStringLiteral("Клипы и видео"));
        file = tmp.filePath(QStringLiteral("Клипы и видео/goal #1 50%.mp4"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    void cleanupTestCase()
    {
        bus.kill();
        bus.waitForFinished(3000);
    }

    // Runs before file_manager_gets_the_uri, since QtTest runs slots in the order they are
    // declared. No FileManager1 service is registered yet, so reveal_file must fall back to
    // opening the containing folder.
    void folder_opened_without_a_file_manager()
    {
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        vesk::platform::reveal_file(std::filesystem::path(file.toStdString()));
        QTRY_COMPARE_WITH_TIMEOUT(catcher.opened.size(), 1, 30000);
        QCOMPARE(catcher.opened.first(),
                 QUrl::fromLocalFile(tmp.filePath(QStringLiteral("Клипы и видео"))));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }

    void file_manager_gets_the_uri()
    {
        // A second, separately named connection owns the service, apart from the session
        // connection that reveal_file uses.
        QDBusConnection service =
            QDBusConnection::connectToBus(address, QStringLiteral("fake-file-manager"));
        QVERIFY(service.isConnected());
        FakeFileManager fm;
        QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fm,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");

        vesk::platform::reveal_file(std::filesystem::path(file.toStdString()));
        QTRY_COMPARE_WITH_TIMEOUT(fm.shown.size(), 1, 30000);
        const QUrl uri(fm.shown.first());
        QCOMPARE(uri.toLocalFile(), file);
        // The '#' must reach the file manager as %23, or the rest of the name would be read as a
        // URL fragment.
        QVERIFY(fm.shown.first().contains(QStringLiteral("%23"))); // '#' is not a fragment
        // Waits briefly, then checks that the folder fallback did not run as well.
        QTest::qWait(100);
        QVERIFY(catcher.opened.isEmpty());
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

        // An empty path must send nothing to the file manager.
        vesk::platform::reveal_file({}); // nothing at all
        QTest::qWait(100);
        QCOMPARE(fm.shown.size(), 1);
        service.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-file-manager"));
    }
};

VESK_TEST_GUI_MAIN(TestReveal)
#include "test_reveal.moc"
