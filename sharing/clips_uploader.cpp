/*
 * Runs a clip upload to the clips host as one blocking exchange, and wraps that exchange in a
 * QObject that reports from a worker thread. upload_clip first loads the stored login and starts
 * the dimension and thumbnail probes on threads of their own. It then asks the host for an upload
 * plan, checks it with parse_upload_init_reply, and sends the bytes either in one PUT or in parts
 * taken by part threads that share a MultipartState. It then completes a multipart upload and
 * finalizes with form fields and the thumbnail. ClipsUploader::upload hands upload_clip to
 * UploadWorkers and turns its callbacks into queued signal emissions through a ReportTarget, which
 * the destructor clears under its mutex. A 401 from any API step deletes the stored login only
 * while it still holds the token that was refused.
 */
#include "sharing/clips_uploader.h"

#include "model/paths.h"
#include "platform/number_format.h"
#include "sharing/auth_store.h"
#include "sharing/http_transport.h"
#include "sharing/oauth_server.h"
#include "sharing/upload_failure.h"
#include "sharing/upload_form.h"
#include "sharing/upload_workers.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QMimeDatabase>
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vesk::upload {

// Workers read `uploader` under `mutex`, and the destructor sets it to null under the same lock,
// so a post either finishes before destruction or finds null.
struct ClipsUploader::ReportTarget
{
    std::mutex mutex;
    ClipsUploader* uploader = nullptr;
};

namespace {

// Files of 16,777,216 bytes or more ask the host for a multipart upload; a file one byte shorter
// asks for one PUT. The host's reply still decides which path is taken.
constexpr qint64 kMultipartThreshold = 16 * 1024 * 1024;
// Parts are not bound to threads: each thread keeps taking the next free index, so with 10 parts a
// thread may send any number of them.
constexpr int kPartThreads = 4;

UploadResult failure(const QString& message)
{
    return {false, QString(), message};
}

// Turns the step, status, transport error and reply of a failed exchange into the text shown to
// the user.
UploadResult failure(const ExchangeFailure& exchange)
{
    return failure(upload_failure_text(exchange));
}

// Every reserved character, '/' included, is percent-encoded, so a clip id stays one segment of
// the URL path; "." and ".." pass unchanged, which is why parse_upload_init_reply refuses them.
QString path_segment(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// Starts `fn` on a thread of its own; an invalid future when no thread can be had,
// which the caller reads as "no result".
template <typename Fn> auto start_task(Fn fn) -> std::future<decltype(fn())>
{
    try {
        return std::async(std::launch::async, std::move(fn));
    } catch (const std::system_error&) {
        // std::async throws std::system_error when it cannot start a thread; the invalid future
        // returned here makes task_result give a default-constructed result instead of a probe's.
        return {};
    }
}

// The result of a probe task; when `cancel` becomes true meanwhile, the probe is stopped
// through `stop` and its result is what a stopped probe gives.
template <typename T>
T task_result(std::future<T>& task, const std::atomic<bool>* cancel, std::atomic<bool>& stop)
{
    if (!task.valid())
        return T{};
    // Polls every 50 ms so that a cancel raised while waiting reaches the probe through `stop`;
    // the loop still waits until the probe has returned.
    while (task.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (cancel && cancel->load())
            stop = true;
    }
    return task.get();
}

// Stops the probes when the upload ends, whichever way: a run still going is then
// killed, so no outcome waits for a probe whose result nobody reads any more.
struct StopOnExit
{
    std::atomic<bool>& stop;
    ~StopOnExit() { stop = true; }
};

// Shared by the part threads of one multipart upload.
struct MultipartState
{
    // fetch_add hands each index to exactly one thread; indices at or past part_count end that
    // thread's loop.
    std::atomic<int> next_part{0};
    int part_count = 0;
    qint64 part_size = 0;
    qint64 file_size = 0;
    QString file;
    QStringList part_urls;
    // One slot per part, written only by the thread that took that index and read after every
    // thread has joined.
    std::vector<QString> etags;
    // Progress grows by a whole part as each part finishes, not byte by byte.
    std::atomic<qint64> bytes_sent{0};
    std::mutex error_mutex;
    // Only the first message is kept. A failure does not stop the other threads, which go on
    // taking parts until every index is handed out.
    QString first_error;
    std::function<void(double)> progress;
    std::atomic<bool>* cancel = nullptr;

    void fail(const QString& message)
    {
        std::lock_guard<std::mutex> lock(error_mutex);
        if (first_error.isEmpty())
            first_error = message;
    }
};

void upload_part(MultipartState& state, int index)
{
    const PartRange range = part_range(index, state.part_count, state.part_size, state.file_size);
    // Opened only to give a clear message when the file is gone; http_put_file opens it again for
    // the transfer.
    QFile probe(state.file);
    if (!probe.open(QIODevice::ReadOnly)) {
        state.fail(QStringLiteral("Cannot open clip: part %1 could not open the exported file "
                                  "(open failed). Check that it is still there, then export or "
                                  "render again.")
                       .arg(index + 1));
        return;
    }
    probe.close();
    const PutResult put = http_put_file(state.part_urls.at(index), state.file, range.offset,
                                        range.length, state.cancel);
    // A transport failure counts here as well, since perform returns 0 when libcurl fails.
    if (put.status < 200 || put.status > 299) {
        state.fail(upload_failure_text(
            {UploadStep::PartPut, index + 1, put.status, put.error, put.reply_head}));
        return;
    }
    state.etags[size_t(index)] = put.etag;
    // With 8,388,608-byte parts of a 20,000,000-byte file, the first part to finish reports
    // 8,388,608 / 20,000,000 = 0.419, whichever part it is.
    const qint64 before = state.bytes_sent.fetch_add(range.length);
    if (state.progress && state.file_size > 0)
        state.progress(double(before + range.length) / double(state.file_size));
}

void part_thread_main(MultipartState* state)
{
    for (int i = state->next_part.fetch_add(1); i < state->part_count;
         i = state->next_part.fetch_add(1))
        upload_part(*state, i);
}

} // namespace

// For index 2 of 3 parts of 8,388,608 bytes over 20,000,000 bytes, this gives offset 16,777,216
// and length 3,222,784. Inputs are not checked here; parse_upload_init_reply has already ensured
// that no part is empty.
PartRange part_range(int index, int count, qint64 part_size, qint64 file_size)
{
    PartRange range;
    range.offset = qint64(index) * part_size;
    range.length = index == count - 1 ? file_size - range.offset : part_size;
    return range;
}

bool parse_upload_init_reply(const QByteArray& reply, qint64 file_size, UploadPlan* plan,
                             QString* reason)
{
    auto refuse = [&](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    const QJsonDocument doc = QJsonDocument::fromJson(reply);
    // Malformed JSON or a non-object reply reads as an empty object, which then fails on the
    // missing id.
    const QJsonObject o = doc.isObject() ? doc.object() : QJsonObject();
    UploadPlan p;
    p.id = o.value(QLatin1String("id")).toString();
    if (p.id.isEmpty() || p.id == QLatin1String(".") || p.id == QLatin1String(".."))
        return refuse(QStringLiteral("the clip id is not a path segment"));
    p.upload_id = o.value(QLatin1String("uploadId")).toString();
    p.upload_url = o.value(QLatin1String("uploadUrl")).toString();
    const QJsonValue part_urls = o.value(QLatin1String("partUrls"));
    // A reply asks for parts only when "multipart" is true and "partUrls" is an array; otherwise
    // it takes the single-PUT path, and only uploadUrl is checked.
    p.multipart = o.value(QLatin1String("multipart")).toBool() && part_urls.isArray();
    if (p.multipart) {
        // When partSize is absent, the UploadPlan default of 8 MiB stays.
        if (o.contains(QLatin1String("partSize"))) {
            const QJsonValue v = o.value(QLatin1String("partSize"));
            const double d = v.toDouble(-1);
            // Whole numbers up to 2^53 are exact in JSON's doubles.
            if (!v.isDouble() || d < 1 || d > 9007199254740992.0 || std::floor(d) != d)
                return refuse(QStringLiteral("partSize is not a whole number of at least 1"));
            p.part_size = qint64(d);
        }
        const QJsonArray urls = part_urls.toArray();
        for (int i = 0; i < urls.size(); ++i) {
            const QString url = urls.at(i).toString();
            if (!urls.at(i).isString() || !is_http_url(url))
                return refuse(QStringLiteral("part URL %1 is not an http(s) URL").arg(i + 1));
            p.part_urls << url;
        }
        // Every part holds at least one byte: (N - 1) x partSize < size.
        const qint64 n = p.part_urls.size();
        // The product is rearranged as a division so it cannot overflow; partSize is at least 1,
        // so there is no division by zero. For 20,000,000 bytes in parts of 8,388,608, (20,000,000
        // - 1) / 8,388,608 = 2, so 3 parts pass and 4 are refused.
        if (n < 1 || file_size < 1 || (n - 1) > (file_size - 1) / p.part_size)
            return refuse(QStringLiteral("%1 parts of %2 bytes do not fit a file of %3 bytes")
                              .arg(n)
                              .arg(p.part_size)
                              .arg(file_size));
    } else if (!is_http_url(p.upload_url)) {
        return refuse(QStringLiteral("the upload URL is not an http(s) URL"));
    }
    if (plan)
        *plan = p;
    return true;
}

UploadResult upload_clip(const std::filesystem::path& clip, const QString& title,
                         const QString& description, double duration_s,
                         const std::function<void(double)>& progress,
                         const std::function<void(const QString&)>& status,
                         std::atomic<bool>* cancel)
{
    auto report_status = [&](const QString& text) {
        if (status)
            status(text);
    };
    auto report_progress = [&](double value) {
        if (progress)
            progress(value);
    };

    // A bad or missing login file loads with every field empty, so it lands in "Not logged in".
    const AuthInfo auth = load_auth();
    if (auth.token.isEmpty())
        return failure(QStringLiteral("Not logged in. Run login first."));
    const QString base = effective_base(auth);
    // Checked before any request is built, so no request ever carries the token to a refused host.
    if (!may_send_token_to(base))
        return failure(QStringLiteral("The clips host %1 does not use https; the login is not "
                                      "sent there. Log in again.")
                           .arg(base));
    // load_auth has already refused tokens that are not bearer text, and http_request refuses any
    // header line holding CR, LF or NUL.
    const QString authorization = QStringLiteral("Authorization: Bearer ") + auth.token;
    const QString json_type = QStringLiteral("Content-Type: application/json");

    // Both tasks are waited for on every way out (the futures' destructors wait), so no
    // outcome is reported while ffprobe or ffmpeg still run; they are stopped first.
    report_status(QStringLiteral("Probing dimensions + thumbnail\u2026"));
    std::atomic<bool> stop_probes{false};
    std::future<Dimensions> dimensions_task =
        start_task([clip, &stop_probes] { return probe_dimensions(clip, &stop_probes); });
    std::future<QByteArray> thumbnail_task = start_task([clip, duration_s, &stop_probes] {
        return make_thumbnail_jpeg(clip, duration_s, &stop_probes);
    });
    // Declared after both futures, so it is destroyed first: `stop_probes` is set before their
    // destructors wait for the probes.
    const StopOnExit stop_on_exit{stop_probes};

    const QString file = editor::to_qstring(clip);
    const QFileInfo info(file);
    // A missing file gives 0 here; the open check further down then fails, after the init request
    // has already been sent.
    const qint64 size = info.exists() ? info.size() : 0;
    QString content_type = QMimeDatabase().mimeTypeForFile(info).name();
    if (content_type.isEmpty())
        content_type = QStringLiteral("video/mp4");

    report_status(QStringLiteral("Requesting upload URL\u2026"));
    QJsonObject init;
    init.insert(QLatin1String("contentType"), content_type);
    init.insert(QLatin1String("size"), double(size));
    init.insert(QLatin1String("multipart"), size >= kMultipartThreshold);
    QByteArray reply;
    TransportError init_error;
    const int init_status =
        http_request(QStringLiteral("POST"), base + QStringLiteral("/api/upload-init"),
                     QJsonDocument(init).toJson(QJsonDocument::Compact), {authorization, json_type},
                     reply, {}, cancel, &init_error);
    // A 401 from the host's API means the stored login is no longer valid.
    const auto refused_login = [&auth](int status) {
        if (status == 401)
            clear_auth_if_token(auth.token);
    };
    // Applied before the status test, so a 401 removes the login and still returns the failure.
    refused_login(init_status);
    if (init_status != 200)
        return failure({UploadStep::Init, 0, init_status, init_error, reply});
    UploadPlan plan;
    QString reason;
    if (!parse_upload_init_reply(reply, size, &plan, &reason))
        return failure(QStringLiteral("The clips host sent an upload plan the editor cannot use. "
                                      "Export or render again later to retry. (upload-init "
                                      "reply not usable: %1)")
                           .arg(reason));

    {
        // The block closes the file at once: it only proves that the clip is readable before any
        // byte is sent.
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly))
            return failure(QStringLiteral("Cannot open clip. Check that the exported file is "
                                          "still there, then export or render again. (%1)")
                               .arg(in.errorString()));
    }

    // Encoded once and reused for upload-complete, finalize and the watch URL.
    const QString id_segment = path_segment(plan.id);
    if (!plan.multipart) {
        report_status(QStringLiteral("Uploading\u2026"));
        const PutResult put = http_put_file(plan.upload_url, file, 0, size, cancel);
        if (put.status < 200 || put.status > 299)
            return failure({UploadStep::SinglePut, 0, put.status, put.error, put.reply_head});
        // Holds progress below 1.0 until finalize succeeds.
        report_progress(0.99);
    } else {
        report_status(QStringLiteral("Uploading parts in parallel\u2026"));
        MultipartState state;
        state.part_count = plan.part_urls.size();
        state.part_size = plan.part_size;
        state.file_size = size;
        state.file = file;
        state.part_urls = plan.part_urls;
        state.etags.resize(size_t(state.part_count));
        // The raw callback is called from the part threads, possibly at the same moment.
        state.progress = progress;
        state.cancel = cancel;
        std::vector<std::thread> threads;
        for (int i = 0; i < kPartThreads; ++i) {
            try {
                threads.emplace_back(part_thread_main, &state);
            } catch (const std::system_error&) {
                break; // the threads that did start (or this one) take the parts
            }
        }
        // When no thread could be started, the calling thread sends every part itself.
        if (threads.empty())
            part_thread_main(&state);
        // Joined before first_error and the etags are read, so neither needs a lock below.
        for (std::thread& thread : threads)
            thread.join();
        if (!state.first_error.isEmpty())
            return failure(state.first_error);

        report_status(QStringLiteral("Finalising multipart\u2026"));
        QJsonArray parts;
        for (int i = 0; i < state.part_count; ++i) {
            QJsonObject part;
            // Part numbers start at 1 and pair with the etag of the same index.
            part.insert(QLatin1String("partNumber"), i + 1);
            part.insert(QLatin1String("etag"), state.etags[size_t(i)]);
            parts.append(part);
        }
        QJsonObject complete;
        complete.insert(QLatin1String("uploadId"), plan.upload_id);
        complete.insert(QLatin1String("parts"), parts);
        QByteArray complete_reply;
        TransportError complete_error;
        const int complete_status = http_request(
            QStringLiteral("POST"), base + QStringLiteral("/api/upload-complete/") + id_segment,
            QJsonDocument(complete).toJson(QJsonDocument::Compact), {authorization, json_type},
            complete_reply, {}, cancel, &complete_error);
        refused_login(complete_status);
        if (complete_status != 200)
            return failure(
                {UploadStep::Complete, 0, complete_status, complete_error, complete_reply});
    }

    report_status(QStringLiteral("Finalising\u2026"));
    // Waited for only now, so the probes overlap the transfer; a cancel during this wait stops
    // them.
    const Dimensions dims = task_result(dimensions_task, cancel, stop_probes);
    const QByteArray jpeg = task_result(thumbnail_task, cancel, stop_probes);

    // The boundary ends in the 32 hex digits of a random UUID.
    const QString boundary = QStringLiteral("----qvx") + QUuid::createUuid().toString(QUuid::Id128);
    const QString stem = editor::to_qstring(clip.stem());
    // An unknown duration, width or height is sent as an empty value.
    const FormFields fields = {
        {QStringLiteral("title"), title.isEmpty() ? stem : title},
        {QStringLiteral("description"), description},
        {QStringLiteral("duration"), duration_s > 0 ? platform::fixed(duration_s, 3) : QString()},
        {QStringLiteral("width"), dims.width > 0 ? QString::number(dims.width) : QString()},
        {QStringLiteral("height"), dims.height > 0 ? QString::number(dims.height) : QString()},
    };
    const QByteArray body = build_multipart_body(boundary, fields, QStringLiteral("thumb"), jpeg);
    QByteArray finalize_reply;
    TransportError finalize_error;
    const int finalize_status = http_request(
        QStringLiteral("POST"), base + QStringLiteral("/api/finalize/") + id_segment, body,
        {authorization, QStringLiteral("Content-Type: multipart/form-data; boundary=") + boundary},
        finalize_reply, {}, cancel, &finalize_error);
    refused_login(finalize_status);
    if (finalize_status != 200)
        return failure({UploadStep::Finalize, 0, finalize_status, finalize_error, finalize_reply});
    report_progress(1.0);
    return {true, base + QStringLiteral("/v/") + id_segment, QString()};
}

// One ReportTarget per uploader, shared with every upload that uploader starts.
ClipsUploader::ClipsUploader(QObject* parent)
    : QObject(parent), target_(std::make_shared<ReportTarget>())
{
    target_->uploader = this;
}

ClipsUploader::~ClipsUploader()
{
    // Waits for a report being posted right now; afterwards the worker posts nothing.
    std::lock_guard<std::mutex> lock(target_->mutex);
    // After this, posts find null; a running upload carries on with nobody to report to.
    target_->uploader = nullptr;
}

void ClipsUploader::upload(const std::filesystem::path& clip, const QString& title,
                           const QString& description, double duration_s)
{
    // This copy keeps the ReportTarget alive inside the worker after the uploader is gone.
    const std::shared_ptr<ReportTarget> target = target_;
    // Queued emissions only, and only while the uploader exists.
    auto post = [target](auto emit_on_uploader) {
        std::lock_guard<std::mutex> lock(target->mutex);
        if (target->uploader)
            QMetaObject::invokeMethod(
                target->uploader,
                [uploader = target->uploader, emit_on_uploader] { emit_on_uploader(uploader); },
                Qt::QueuedConnection);
    };
    QString error;
    const bool started = UploadWorkers::instance().start(
        [post, clip, title, description, duration_s](std::atomic<bool>& cancel) {
            const UploadResult result = upload_clip(
                clip, title, description, duration_s,
                [post](double value) {
                    post([value](ClipsUploader* u) { Q_EMIT u->progress(value); });
                },
                [post](const QString& text) {
                    post([text](ClipsUploader* u) { Q_EMIT u->status(text); });
                },
                &cancel);
            // Posted once upload_clip has returned, after every progress and status post that the
            // upload made.
            post([result](ClipsUploader* u) {
                Q_EMIT u->finished(result.ok, result.watch_url, result.error);
            });
        },
        &error);
    // A refused start is reported through the same queued path, so `finished` never arrives from
    // inside upload().
    if (!started)
        post([error](ClipsUploader* u) { Q_EMIT u->finished(false, QString(), error); });
}

bool ClipsUploader::login(QString* error)
{
    return login(error, kLoginTimeoutMs);
}

bool ClipsUploader::login(QString* error, int timeout_ms)
{
    // The new login goes to the host of the stored one, or to the default when none is stored.
    const QString base = effective_base(load_auth());
    const OAuthServer::Result result = run_browser_login(base, timeout_ms);
    // A result that holds a token is stored even when it also carries an error text.
    if (result.error.isEmpty() || !result.token.isEmpty()) {
        QString why;
        if (save_auth({result.token, result.user, base}, &why))
            return true;
        if (error)
            *error = QStringLiteral("The login could not be stored. %1").arg(why);
        return false;
    }
    if (error)
        *error = result.error;
    return false;
}

void shutdown_uploads()
{
    UploadWorkers::instance().shutdown();
}

} // namespace vesk::upload
