#pragma once
// Blocking HTTP exchanges over libcurl's easy interface: JSON API calls to the clips
// host, and PUTs of file bytes to the storage URLs the host hands out. Safe to call
// from several threads at once; each call has its own handle.
//
// Every handle speaks only http and https (redirects included), never installs
// signal handlers, gives up on a connection after a connect limit and on a transfer
// that makes no progress for a stall limit, under an overall ceiling, and follows at
// most kMaxRedirects redirects. Replies are bounded, those of PUTs too; a larger reply
// ends the call with status 0. A header line holding CR, LF or NUL is never sent.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace vesk::upload {

// Redirects followed per exchange; one more ends it with "too many redirects".
constexpr long kMaxRedirects = 5;

// The header lines of an exchange's replies, together (and libcurl's limit for one
// line): a larger head ends the exchange with ReplyTooLarge.
constexpr qint64 kMaxReplyHeaderBytes = 100 * 1024;

// Why an exchange obtained no HTTP status.
enum class TransportFailure {
    None,
    Unreachable,   // no connection could be made (name lookup, refused, connect time-out)
    Stalled,       // connected, then no byte moved for the stall limit (or the ceiling passed)
    Broken,        // the connection broke off in the middle of the exchange
    Insecure,      // no trusted TLS connection could be made
    ReplyTooLarge, // the reply's body or header went over its cap
    Cancelled,     // the caller's cancel flag ended it
    Other,         // anything else (no handle, a file that ended early, ...)
};

struct TransportError
{
    TransportFailure kind = TransportFailure::None;
    QString detail; // libcurl's own words, e.g. "Failed to connect to ... : Connection refused"
};

// The failure kind of libcurl result code `curl_code`; `connected` says whether a
// connection had been made (a time-out before it means the host could not be reached).
TransportFailure transport_failure_of(int curl_code, bool connected);

struct PutResult
{
    int status = 0;        // HTTP status, 0 when no response was obtained
    QString etag;          // the response's ETag header as it arrived (quotes kept), or empty
    QByteArray reply_head; // the first bytes of the reply's body (a refusal's message)
    TransportError error;  // why, when status is 0
};

// What the progress callback of http_request works with; lives for one transfer.
struct XferContext
{
    std::function<void(double)> progress;
    std::atomic<bool>* cancel = nullptr;
};

struct TransportLimits
{
    long connect_timeout_ms = 30000;
    long stall_timeout_s = 60;                 // no byte moved for this long: abort
    long total_timeout_s = 600;                // ceiling for one exchange
    qint64 max_reply_bytes = 16 * 1024 * 1024; // API replies kept; a PUT keeps its reply's head
};

// The limits every new handle takes. Tests shorten them; nothing else changes them.
TransportLimits transport_limits();
void set_transport_limits(const TransportLimits& limits);

// libcurl's process-wide initialisation, done once on first use from any thread and
// undone at process exit.
void ensure_curl_global_init();

// Request to the clips host's API with the fixed default header lines followed by
// `headers`. Methods: "POST", "PUT" (body sent) or anything else as a GET without body
// (the comparison is case-sensitive). Returns the final HTTP status, 0 when no
// response was obtained (network error, time-out, cancel, reply over the cap, too many
// redirects), -1 when nothing was sent (no handle could be made, or a header line holds
// CR, LF or NUL); `error`, when given, then says why. `response` receives whatever body
// bytes arrived.
int http_request(const QString& method, const QString& url, const QByteArray& body,
                 const QStringList& headers, QByteArray& response,
                 const std::function<void(double)>& progress = {},
                 std::atomic<bool>* cancel = nullptr, TransportError* error = nullptr);

// True when `line` may be sent as one header line: no CR, LF or NUL in it.
bool is_single_header_line(const QString& line);

// PUT of `size` bytes at `data` (not copied; valid until the call returns), with no
// header lines of our own: the storage URL carries its own authorisation.
PutResult http_put(const QString& url, const char* data, qint64 size,
                   std::atomic<bool>* cancel = nullptr);

// The same request head as http_put, with the body streamed from `length` bytes of the
// file at `offset`; the bytes are read as libcurl sends them. A file that ends early
// aborts the PUT (status 0).
PutResult http_put_file(const QString& url, const QString& file, qint64 offset, qint64 length,
                        std::atomic<bool>* cancel = nullptr);

// True for an absolute http or https URL with a host.
bool is_http_url(const QString& url);

} // namespace vesk::upload
