#pragma once
// The update check: fetches the clips host's update manifest, compares its version with
// ours and offers to open the install page. Nothing is downloaded or installed; the
// manifest's download addresses are never fetched.

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace vesk::update {

struct ManifestInfo
{
    QString version;
    QString zip_url;
    QString zip_sha256;
    QString exe_url;
    QString exe_sha256;
    QString preferred;
    bool valid = false;
};

// The plug-in's own version, "1.0.0".
QString installed_version();

// "1.2.3" -> {1, 2, 3}; empty parts are dropped; a part that is not a base-10 integer
// (or does not fit one) reads as 0.
QList<int> parse_version(const QString& text);
// 1 when `a` is older than `b`, -1 when newer, 0 when equal (missing parts are 0).
int compare_versions(const QString& a, const QString& b);

// The manifest in `body`, or none with the reason in *error.
std::optional<ManifestInfo> parse_manifest(const QByteArray& body, QString* error);

// The prompt's rich text; both versions are escaped, since they come from outside.
QString update_prompt_text(const QString& installed, const QString& latest);

class UpdateChecker : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxManifestBytes = 64 * 1024;
    static constexpr int kDefaultTransferTimeoutMs = 15000;
    // The whole check, however the bytes trickle in: the stall time-out restarts on
    // every byte, so a host sending one byte now and then would keep it alive for days.
    static constexpr int kDefaultDeadlineMs = 30000;
    static constexpr int kMaxRedirects = 5;

    // `host` is the clips host's base address (scheme, host, port).
    explicit UpdateChecker(const QUrl& host, QObject* parent = nullptr);

    QUrl manifest_url() const;
    QUrl install_url() const;
    void set_transfer_timeout_ms(int ms) { timeout_ms_ = ms; }
    void set_deadline_ms(int ms) { deadline_ms_ = ms; }

    // Sends the manifest request; manifest_ready or manifest_failed follows.
    void start();
    // Aborts a request in flight (unload); no signal follows.
    void cancel();

Q_SIGNALS:
    void manifest_ready(const vesk::update::ManifestInfo& info);
    void manifest_failed(const QString& reason);

private:
    void on_manifest_reply(QNetworkReply* reply, QNetworkAccessManager* manager);

    QUrl host_;
    int timeout_ms_ = kDefaultTransferTimeoutMs;
    int deadline_ms_ = kDefaultDeadlineMs;
    QNetworkReply* reply_ = nullptr;
    bool too_large_ = false;
    bool past_deadline_ = false;
};

// Starts one check against `host`: a newer version shows the prompt, every outcome is
// logged, and the checker deletes itself when done.
void start_update_check(const QUrl& host);
// The outcome for `latest`: the log line, and the prompt when it is newer.
void show_update_prompt(UpdateChecker* checker, const QString& latest);

// Stops a check still in flight and closes an open prompt (module unload).
void stop_update_checks();

} // namespace vesk::update
