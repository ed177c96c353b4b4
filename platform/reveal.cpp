/*
 * Shows a file selected in the file manager. On Windows it starts explorer with "/select,".
 * Elsewhere it sends ShowItems on the session bus without waiting. When there is no bus, or the
 * call fails or times out, the containing folder is opened instead.
 */
#include "platform/reveal.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QUrl>

#ifdef Q_OS_WIN
#include <QProcess>
#else
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#endif

namespace vesk::platform {

namespace {

QString path_text(const std::filesystem::path& p)
{
#ifdef Q_OS_WIN
    return QString::fromStdWString(p.wstring());
#else
    // The native bytes are taken as UTF-8.
    return QString::fromStdString(p.native());
#endif
}

} // namespace

void reveal_file(const std::filesystem::path& file)
{
    if (file.empty())
        return;
    const QString text = path_text(file);
#ifdef Q_OS_WIN
    QProcess::startDetached(QStringLiteral("explorer.exe"), {QStringLiteral("/select,") + text},
                            QString());
#else
    // Made absolute now, so the URLs do not depend on the working directory: "a/b.txt" under
    // /home/u selects /home/u/a/b.txt and falls back to /home/u/a.
    const QString absolute = QFileInfo(text).absoluteFilePath();
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(absolute).absolutePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of file URIs and a startup id, which is sent empty.
    call << QStringList{QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded)} << QString();
    // The call times out after 5000 ms; the watcher has no parent and deletes itself once
    // finished.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder] {
        if (watcher->isError())
            QDesktopServices::openUrl(folder);
        watcher->deleteLater();
    });
#endif
}

} // namespace vesk::platform
