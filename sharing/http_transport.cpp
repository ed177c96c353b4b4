#include "sharing/http_transport.h"

#include <QFile>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace vesk::upload {

namespace {

// curl_global_init and curl_global_cleanup, once per process.
struct CurlGlobal
{
    CurlGlobal() { curl_global_init(CURL_GLOBAL_ALL); }
    ~CurlGlobal() { curl_global_cleanup(); }
    CurlGlobal(const CurlGlobal&) = delete;
    CurlGlobal& operator=(const CurlGlobal&) = delete;
};

constexpr long kUploadBufferBytes = 256 * 1024;

std::mutex g_limits_mutex;
TransportLimits g_limits;

struct CurlHandleDeleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlHandleDeleter>;

struct HeaderListDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

struct WriteTarget
{
    QByteArray* out = nullptr; // null: the bytes are counted and dropped
    qint64 cap = 0;
    bool head_only = false; // keep the first `cap` bytes of at most `limit`, drop the rest
    qint64 limit = 0;       // head_only: bytes after which the reply fails as too large
    qint64 received = 0;
    bool over_cap = false;
};

// What a PUT keeps of its reply: enough for a storage's error message.
constexpr qint64 kPutReplyHeadBytes = 4096;

size_t on_curl_write(char* ptr, size_t size, size_t count, void* userdata)
{
    const size_t n = size * count;
    auto* target = static_cast<WriteTarget*>(userdata);
    const qint64 bound = target->head_only ? target->limit : target->cap;
    if (target->received + qint64(n) > bound) {
        target->over_cap = true;
        return 0; // over the cap: libcurl ends the transfer with a write error
    }
    target->received += qint64(n);
    if (!target->out)
        return n;
    if (target->head_only) {
        const qint64 room = std::max<qint64>(0, target->cap - target->out->size());
        target->out->append(ptr, int(std::min<qint64>(room, qint64(n))));
        return n;
    }
    target->out->append(ptr, int(n));
    return n;
}

// The reply's header lines as libcurl hands them over, one complete line per call.
struct HeaderTarget
{
    QString* etag = nullptr; // receives the ETag, when given
    qint64 received = 0;     // header bytes of every reply of the exchange (redirects too)
    bool over_cap = false;
};

size_t on_curl_header(char* ptr, size_t size, size_t count, void* userdata)
{
    const size_t n = size * count;
    auto* target = static_cast<HeaderTarget*>(userdata);
    // libcurl refuses one line over this size itself; the whole head is bounded here.
    if (target->received + qint64(n) > kMaxReplyHeaderBytes) {
        target->over_cap = true;
        return 0; // libcurl ends the transfer with a write error
    }
    target->received += qint64(n);
    if (!target->etag)
        return n;
    const QString line = QString::fromLatin1(ptr, int(n)).trimmed();
    if (line.startsWith(QLatin1String("etag:"), Qt::CaseInsensitive))
        *target->etag = line.mid(5).trimmed();
    return n;
}

// libcurl's own refusal of a header line longer than it keeps: it reports that as
// running out of memory (newer versions as a result of its own), before any body byte.
bool is_header_line_refusal(CURLcode rc, const WriteTarget& body)
{
#if LIBCURL_VERSION_NUM >= 0x080600
    if (rc == CURLE_TOO_LARGE)
        return true;
#endif
    return rc == CURLE_OUT_OF_MEMORY && body.received == 0;
}

int on_curl_xferinfo(void* clientp, curl_off_t /*dltotal*/, curl_off_t /*dlnow*/,
                     curl_off_t ultotal, curl_off_t ulnow)
{
    auto* ctx = static_cast<XferContext*>(clientp);
    if (!ctx)
        return 0;
    if (ctx->cancel && ctx->cancel->load())
        return 1;
    if (ctx->progress && ultotal > 0)
        ctx->progress(std::clamp(double(ulnow) / double(ultotal), 0.0, 1.0));
    return 0;
}

// The body of a PUT: a range of memory or of a file, handed to libcurl as it asks.
struct BodySource
{
    const char* data = nullptr; // memory body, or
    QFile* file = nullptr;      // file body starting at `offset`
    qint64 offset = 0;
    qint64 length = 0;
    qint64 position = 0; // bytes handed out so far
};

size_t on_curl_read(char* buffer, size_t size, size_t count, void* userdata)
{
    auto* body = static_cast<BodySource*>(userdata);
    const qint64 want = std::min<qint64>(qint64(size * count), body->length - body->position);
    if (want <= 0)
        return 0;
    if (body->data) {
        std::copy_n(body->data + body->position, want, buffer);
        body->position += want;
        return size_t(want);
    }
    const qint64 got = body->file->read(buffer, want);
    if (got <= 0)
        return CURL_READFUNC_ABORT; // the file is shorter than announced
    body->position += got;
    return size_t(got);
}

int on_curl_seek(void* userdata, curl_off_t offset, int origin)
{
    auto* body = static_cast<BodySource*>(userdata);
    if (origin != SEEK_SET || offset < 0 || offset > body->length)
        return CURL_SEEKFUNC_CANTSEEK;
    if (body->file && !body->file->seek(body->offset + offset))
        return CURL_SEEKFUNC_FAIL;
    body->position = offset;
    return CURL_SEEKFUNC_OK;
}

// Options every handle gets: protocols, signals and time limits.
void apply_common_options(CURL* curl, const QByteArray& url, const TransportLimits& limits)
{
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, limits.total_timeout_s);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_timeout_ms);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.stall_timeout_s);
}

void set_cancel_hook(CURL* curl, XferContext* ctx)
{
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_curl_xferinfo);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, ctx);
}

// Performs the transfer with the reply's body going to `target` and its header lines
// to `head` (both already set on the handle).
int perform(CURL* curl, const WriteTarget& target, const HeaderTarget& head, TransportError* error)
{
    char words[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, words);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    if (rc != CURLE_OK) {
        if (error) {
            curl_off_t connect_us = 0;
            curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connect_us);
            error->kind = transport_failure_of(int(rc), connect_us > 0);
            if (rc == CURLE_TOO_MANY_REDIRECTS) {
                error->detail = QStringLiteral("too many redirects");
            } else if (head.over_cap || is_header_line_refusal(rc, target)) {
                error->kind = TransportFailure::ReplyTooLarge;
                error->detail = QStringLiteral("the clips host sent a reply header larger than "
                                               "%1 bytes")
                                    .arg(kMaxReplyHeaderBytes);
            } else if (target.over_cap) {
                error->detail = QStringLiteral("reply larger than %1 bytes")
                                    .arg(target.head_only ? target.limit : target.cap);
            } else {
                error->detail =
                    QString::fromUtf8(words[0] ? words : curl_easy_strerror(rc)).trimmed();
            }
        }
        return 0;
    }
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return int(code);
}

PutResult put_body(const QString& url, BodySource& body, std::atomic<bool>* cancel)
{
    ensure_curl_global_init();
    PutResult result;
    const CurlHandle handle(curl_easy_init());
    if (!handle) {
        result.error = {TransportFailure::Other, QStringLiteral("no connection handle")};
        return result;
    }
    CURL* curl = handle.get();
    const TransportLimits limits = transport_limits();
    const QByteArray url_bytes = url.toUtf8();
    apply_common_options(curl, url_bytes, limits);
    // POST with a read callback and a known size, sent as PUT: the body streams from
    // its source and the request head is that of a PUT with a fixed-size body.
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_curl_read);
    curl_easy_setopt(curl, CURLOPT_READDATA, &body);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, on_curl_seek);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, &body);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.length));
    // Larger reads than libcurl's 64 KiB default: fewer callbacks and file reads per part.
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferBytes);
    // Only the reply's head is kept (a refusal's message), but the whole reply is
    // bounded all the same: an endless one would keep the part busy until the ceiling.
    WriteTarget head{&result.reply_head, kPutReplyHeadBytes, true, limits.max_reply_bytes};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_curl_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &head);
    HeaderTarget header_lines{&result.etag};
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_curl_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &header_lines);
    XferContext ctx{{}, cancel};
    if (cancel)
        set_cancel_hook(curl, &ctx);
    result.status = perform(curl, head, header_lines, &result.error);
    return result;
}

} // namespace

TransportFailure transport_failure_of(int curl_code, bool connected)
{
    switch (CURLcode(curl_code)) {
    case CURLE_OK:
        return TransportFailure::None;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return TransportFailure::Unreachable;
    case CURLE_OPERATION_TIMEDOUT:
        return connected ? TransportFailure::Stalled : TransportFailure::Unreachable;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return TransportFailure::Broken;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        return TransportFailure::Insecure;
    case CURLE_WRITE_ERROR:
        return TransportFailure::ReplyTooLarge;
    case CURLE_ABORTED_BY_CALLBACK:
        return TransportFailure::Cancelled;
    default:
        return TransportFailure::Other;
    }
}

TransportLimits transport_limits()
{
    std::lock_guard<std::mutex> lock(g_limits_mutex);
    return g_limits;
}

void set_transport_limits(const TransportLimits& limits)
{
    std::lock_guard<std::mutex> lock(g_limits_mutex);
    g_limits = limits;
}

void ensure_curl_global_init()
{
    static CurlGlobal global;
    (void)global;
}

int http_request(const QString& method, const QString& url, const QByteArray& body,
                 const QStringList& headers, QByteArray& response,
                 const std::function<void(double)>& progress, std::atomic<bool>* cancel,
                 TransportError* error)
{
    if (error)
        *error = {};
    auto refuse = [&](const QString& why) {
        if (error)
            *error = {TransportFailure::Other, why};
        return -1;
    };
    // A line break inside a caller's line would start a header line of its own.
    for (const QString& line : headers) {
        if (!is_single_header_line(line))
            return refuse(QStringLiteral("header line holds CR, LF or NUL; nothing was sent"));
    }
    ensure_curl_global_init();
    const CurlHandle handle(curl_easy_init());
    if (!handle)
        return refuse(QStringLiteral("no connection handle"));
    CURL* curl = handle.get();
    const TransportLimits limits = transport_limits();

    HeaderList list;
    auto add_line = [&](const QByteArray& line) {
        curl_slist* grown = curl_slist_append(list.get(), line.constData());
        if (grown) {
            (void)list.release();
            list.reset(grown);
        }
    };
    add_line("User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) VeskReplays/1.0");
    add_line("Accept: application/json, */*");
    add_line("Accept-Language: en-US,en;q=0.9");
    for (const QString& line : headers)
        add_line(line.toUtf8());

    const QByteArray url_bytes = url.toUtf8();
    apply_common_options(curl, url_bytes, limits);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
    WriteTarget target{&response, limits.max_reply_bytes};
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_curl_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &target);
    HeaderTarget header_lines;
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_curl_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &header_lines);

    if (method == QLatin1String("POST")) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    } else if (method == QLatin1String("PUT")) {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }

    XferContext ctx{progress, cancel};
    if (progress || cancel)
        set_cancel_hook(curl, &ctx);
    return perform(curl, target, header_lines, error);
}

bool is_single_header_line(const QString& line)
{
    for (const QChar c : line) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0)
            return false;
    }
    return true;
}

PutResult http_put(const QString& url, const char* data, qint64 size, std::atomic<bool>* cancel)
{
    BodySource body;
    body.data = data;
    body.length = size;
    return put_body(url, body, cancel);
}

PutResult http_put_file(const QString& url, const QString& file, qint64 offset, qint64 length,
                        std::atomic<bool>* cancel)
{
    QFile in(file);
    // Unbuffered: libcurl asks for large blocks, which go straight into its buffer.
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !in.seek(offset)) {
        PutResult failed;
        failed.error = {TransportFailure::Other,
                        QStringLiteral("the file could not be read: %1").arg(in.errorString())};
        return failed;
    }
    BodySource body;
    body.file = &in;
    body.offset = offset;
    body.length = length;
    return put_body(url, body, cancel);
}

bool is_http_url(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return false;
    const QString scheme = parsed.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace vesk::upload
