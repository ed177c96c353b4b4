#pragma once
// Sends a finished video file to the clips host and obtains its watch URL.
//
// upload() returns at once; the exchange runs on a worker thread (upload-init, the
// bytes in one piece or in parts over four threads, upload-complete, finalize with
// title, duration, size and a JPEG thumbnail) and reports through queued emissions of
// progress, status and finished on the uploader's thread. Destroying the uploader
// mid-upload is safe: the upload runs on, and its reports reach nobody.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

namespace vesk::upload {

struct UploadResult
{
    bool ok = false;
    QString watch_url;
    QString error;
};

// What the host's upload-init reply asks for, once checked.
struct UploadPlan
{
    QString id;
    bool multipart = false; // parts when true, else one PUT to upload_url
    QStringList part_urls;
    qint64 part_size = 8 * 1024 * 1024;
    QString upload_id;
    QString upload_url;
};

// Reads and checks the upload-init reply for a file of `file_size` bytes. False with
// the reason when it is not usable: a URL that is not http(s), a part size that is not
// a whole number of at least 1, parts that leave a part empty or do not reach the end
// of the file, or an id that is not one path segment.
bool parse_upload_init_reply(const QByteArray& reply, qint64 file_size, UploadPlan* plan,
                             QString* reason);

// Offset and length of part `index` of `count` parts of `part_size` over `file_size`
// bytes; the last part takes the remainder.
struct PartRange
{
    qint64 offset = 0;
    qint64 length = 0;
};
PartRange part_range(int index, int count, qint64 part_size, qint64 file_size);

// The whole upload, blocking. `cancel` ends the transfers early (a failure).
UploadResult upload_clip(const std::filesystem::path& clip, const QString& title,
                         const QString& description, double duration_s,
                         const std::function<void(double)>& progress,
                         const std::function<void(const QString&)>& status,
                         std::atomic<bool>* cancel = nullptr);

class ClipsUploader : public QObject
{
    Q_OBJECT
public:
    explicit ClipsUploader(QObject* parent = nullptr);
    ~ClipsUploader() override;

    void upload(const std::filesystem::path& clip, const QString& title, const QString& description,
                double duration_s);

    // Browser login; blocks in a nested event loop for at most 180 s. On success the
    // login is stored; false with the reason in *error otherwise (also when the login
    // cannot be stored).
    bool login(QString* error);

    // Time the login waits for the browser; tests shorten it.
    static constexpr int kLoginTimeoutMs = 180000;
    bool login(QString* error, int timeout_ms);

    struct ReportTarget; // shared with the worker, cleared by the destructor

Q_SIGNALS:
    void progress(double pct);
    void status(QString msg);
    void finished(bool ok, QString watch_url, QString error);

private:
    std::shared_ptr<ReportTarget> target_;
};

// Cancels running uploads and waits for them; for program exit and plug-in unload.
void shutdown_uploads();

} // namespace vesk::upload
