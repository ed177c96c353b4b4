/*
 * Checks the clips host for a newer plug-in version and asks the user whether to open the install
 * page. start_update_check creates a checker, records it in a shared list and starts its request.
 * When the reply finishes, on_manifest_reply emits manifest_ready or manifest_failed. The first
 * leads to show_update_prompt; the second logs the reason and schedules the checker for deletion.
 * At unload, stop_update_checks uses the shared list and g_prompt to abort requests still in
 * flight and to close an open prompt.
 */
#include "obs_plugin/update_checker.h"

#include "obs_plugin/first_showing.h"

#include <obs.h>

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace vesk::update {

namespace {

// Checks and prompts that may still be alive when the module unloads.
std::vector<QPointer<UpdateChecker>>& live_checkers()
{
    // Guarded pointers, so a checker already removed by deleteLater reads as null here instead of
    // dangling.
    static std::vector<QPointer<UpdateChecker>> list;
    return list;
}
// The modal prompt while show_update_prompt is inside exec(), and null otherwise;
// stop_update_checks rejects it so exec() returns.
QPointer<QMessageBox> g_prompt;

QString member(const QJsonObject& o, const char* key)
{
    // A missing key or a non-string value, such as a number, yields an empty string.
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

void log_failure(const QString& reason)
{
    blog(LOG_INFO, "[vesk-clips-plugin] update check failed: %s", reason.toUtf8().constData());
}

} // namespace

QString installed_version()
{
    return QStringLiteral("1.0.0");
}

QList<int> parse_version(const QString& text)
{
    // For "1..2.x" the pieces are "1", "", "2" and "x", which gives {1, 2, 0}.
    QList<int> parts;
    const QStringList pieces = text.split(QLatin1Char('.'));
    for (const QString& piece : pieces) {
        if (piece.isEmpty())
            continue;
        bool ok = false;
        const int value = piece.toInt(&ok, 10);
        parts << (ok ? value : 0);
    }
    return parts;
}

int compare_versions(const QString& a, const QString& b)
{
    // For "1.0" against "1.0.1", n is 3, and index 2 compares 0 with 1, so the result is 1 (a is
    // older).
    const QList<int> x = parse_version(a), y = parse_version(b);
    const int n = qMax(x.size(), y.size());
    for (int i = 0; i < n; ++i) {
        const int xi = x.value(i, 0), yi = y.value(i, 0);
        if (xi != yi)
            return xi < yi ? 1 : -1;
    }
    return 0;
}

std::optional<ManifestInfo> parse_manifest(const QByteArray& body, QString* error)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject()) {
        if (error)
            *error = QStringLiteral("manifest is not a JSON object");
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    ManifestInfo info;
    info.version = member(o, "version");
    info.zip_url = member(o, "zip_url");
    info.zip_sha256 = member(o, "zip_sha256");
    info.exe_url = member(o, "exe_url");
    info.exe_sha256 = member(o, "exe_sha256");
    // Falls back to "exe" when the key is absent or is not a string.
    info.preferred = o.value(QStringLiteral("preferred")).isString()
                         ? o.value(QStringLiteral("preferred")).toString()
                         : QStringLiteral("exe");
    // Only the version is required; any of the URL and hash fields may be empty.
    info.valid = !info.version.isEmpty();
    if (!info.valid) {
        if (error)
            *error = QStringLiteral("manifest missing version field");
        return std::nullopt;
    }
    return info;
}

QString update_prompt_text(const QString& installed, const QString& latest)
{
    return QStringLiteral(
               "<b>Update available</b><br><br>Installed: %1<br>Latest: <b>%2</b><br><br>"
               "Open the install page to download the new installer?")
        .arg(installed.toHtmlEscaped(), latest.toHtmlEscaped());
}

UpdateChecker::UpdateChecker(const QUrl& host, QObject* parent) : QObject(parent), host_(host) {}

QUrl UpdateChecker::manifest_url() const
{
    QUrl u = host_;
    u.setPath(QStringLiteral("/updates/manifest.json"));
    return u;
}

QUrl UpdateChecker::install_url() const
{
    QUrl u = host_;
    u.setPath(QStringLiteral("/install"));
    return u;
}

void UpdateChecker::start()
{
    auto* manager = new QNetworkAccessManager(this);
    QNetworkRequest request(manifest_url());
    request.setRawHeader("User-Agent", "VeskClipsPlugin/" + installed_version().toUtf8());
    // The same rule in Qt 5 and 6: follow redirects, but never from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    // A few redirects, not Qt's 50: a loop ends as "too many redirects".
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    // A host that stops sending ends as a failure instead of a request that never ends.
    request.setTransferTimeout(timeout_ms_);
    // Both flags are reset before the request because the finished handler reads them to tell its
    // own aborts from network errors.
    too_large_ = false;
    past_deadline_ = false;
    QNetworkReply* reply = manager->get(request);
    reply_ = reply;
    // One limit for the whole exchange, besides the stall time-out above.
    auto* deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this, reply] {
        past_deadline_ = true;
        reply->abort();
    });
    deadline->start(deadline_ms_);
    // Qt keeps a whole reply in memory: stop once the body is larger than any manifest.
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 got, qint64 total) {
        // total is -1 when the size is unknown, so the bytes received so far are checked as well.
        if (got > kMaxManifestBytes || total > kMaxManifestBytes) {
            too_large_ = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, manager] { on_manifest_reply(reply, manager); });
}

void UpdateChecker::cancel()
{
    if (QNetworkReply* reply = reply_) {
        reply_ = nullptr;
        reply->disconnect(this);
        reply->abort();
    }
}

void UpdateChecker::on_manifest_reply(QNetworkReply* reply, QNetworkAccessManager* manager)
{
    // Cleared first so that a later cancel() finds nothing to abort.
    reply_ = nullptr;
    reply->deleteLater();
    manager->deleteLater();
    // The flag checks come before error() because our own abort() also sets an error, which would
    // hide the real reason.
    if (too_large_) {
        Q_EMIT manifest_failed(QStringLiteral("manifest larger than 64 KiB"));
        return;
    }
    if (past_deadline_) {
        Q_EMIT manifest_failed(
            QStringLiteral("no complete manifest within %1 s").arg(deadline_ms_ / 1000.0));
        return;
    }
    if (reply->error() == QNetworkReply::TooManyRedirectsError) {
        Q_EMIT manifest_failed(QStringLiteral("too many redirects"));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        Q_EMIT manifest_failed(reply->errorString());
        return;
    }
    // Reads one byte past the limit so an oversized body can be detected: 65537 bytes fail here,
    // while 65536 bytes pass.
    const QByteArray body = reply->read(kMaxManifestBytes + 1);
    if (body.size() > kMaxManifestBytes) {
        Q_EMIT manifest_failed(QStringLiteral("manifest larger than 64 KiB"));
        return;
    }
    QString error;
    if (const auto info = parse_manifest(body, &error))
        Q_EMIT manifest_ready(*info);
    else
        Q_EMIT manifest_failed(error);
}

void show_update_prompt(UpdateChecker* checker, const QString& latest)
{
    const QString installed = installed_version();
    // The install address is copied now, so nothing after this line needs the checker.
    const QUrl install = checker ? checker->install_url() : QUrl();
    if (checker) {
        checker->deleteLater();
        auto& live = live_checkers();
        live.erase(std::remove(live.begin(), live.end(), QPointer<UpdateChecker>(checker)),
                   live.end());
    }
    // Zero or less means the installed version is equal or newer; for example, "1.0.0" against
    // "1.0" compares equal and counts as up to date.
    if (compare_versions(installed, latest) <= 0) {
        blog(LOG_INFO, "[vesk-clips-plugin] up to date (%s)", installed.toUtf8().constData());
        return;
    }
    blog(LOG_INFO, "[vesk-clips-plugin] update available: %s -> %s", installed.toUtf8().constData(),
         latest.toUtf8().constData());
    QMessageBox box(QMessageBox::Information, QStringLiteral("Vesk Clips \u2014 update available"),
                    update_prompt_text(installed, latest), QMessageBox::Open | QMessageBox::Cancel);
    box.setTextFormat(Qt::RichText);
    g_prompt = &box;
    obs_bridge::watch_first_showing(&box);
    const int answer = box.exec();
    g_prompt = nullptr;
    // Only the fixed install page of the host we asked; never an address from the manifest.
    if (answer == QMessageBox::Open && install.isValid())
        QDesktopServices::openUrl(install);
}

void start_update_check(const QUrl& host)
{
    auto* checker = new UpdateChecker(host);
    // The checker is registered before start(), so stop_update_checks can reach it from the first
    // moment it is in flight.
    live_checkers().push_back(checker);
    QObject::connect(
        checker, &UpdateChecker::manifest_ready, checker,
        [checker](const ManifestInfo& info) { show_update_prompt(checker, info.version); });
    QObject::connect(checker, &UpdateChecker::manifest_failed, checker,
                     [checker](const QString& reason) {
                         log_failure(reason);
                         checker->deleteLater();
                     });
    checker->start();
}

void stop_update_checks()
{
    // Rejecting the prompt makes its exec() return, and show_update_prompt then clears g_prompt.
    if (g_prompt)
        g_prompt->reject();
    for (QPointer<UpdateChecker>& c : live_checkers()) {
        if (c) {
            // cancel() disconnects the reply first, so no signal fires; the checker is deleted at
            // once rather than deferred, so none remains alive after unload.
            c->cancel();
            delete c.data();
        }
    }
    live_checkers().clear();
}

} // namespace vesk::update
