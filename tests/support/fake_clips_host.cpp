/*
 * Serves a loopback HTTP/1.1 host on raw sockets for upload tests. A listening thread accepts each
 * connection and gives it its own thread. That thread reads the head and body, records the
 * request, and answers through a handler installed by the test or, failing that, the built-in
 * protocol: upload init, single and part PUTs, complete, finalize and the profile. Settings and
 * records share one mutex, because the test reads them while connection threads write them.
 * Responses can be held until release_held, delayed, left silent, made endless or oversized, and a
 * request can be reset mid-body. Raw-socket client helpers, a strict multipart parser and a
 * FakeBrowser that records opened URLs and replays a callback GET sit alongside.
 */
#include "tests/support/fake_clips_host.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vesk::test {

namespace {

// Limit on the head while looking for its blank line. It is checked before each append, so data
// can exceed it by up to one receive buffer before the connection is dropped.
constexpr int kMaxHead = 64 * 1024;

QByteArray reason_phrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 411:
        return "Length Required";
    case 500:
        return "Internal Server Error";
    default:
        // Any code not listed gets the generic phrase, which keeps the status line well formed.
        return "Status";
    }
}

bool send_all(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        // MSG_NOSIGNAL makes a send to a peer that has closed fail with EPIPE instead of raising
        // SIGPIPE and killing the test process.
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte send, or any error other than EINTR, ends the loop. The caller only learns
        // false, not how much was sent.
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

bool send_all(int fd, const QByteArray& bytes)
{
    return send_all(fd, bytes.constData(), bytes.size());
}

void reset_and_close(int fd)
{
    // SO_LINGER with a zero timeout makes close send a RST instead of a FIN. The client therefore
    // sees the connection torn down rather than ended.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
}

int connect_local(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QByteArray quoted_boundary_of(const QByteArray& content_type)
{
    const int at = content_type.indexOf("boundary=");
    // "boundary=" is 9 bytes, and everything after it is taken and trimmed. For example,
    // "multipart/form-data; boundary=abc" gives "abc". Quotes or later parameters are kept as they
    // stand.
    return at < 0 ? QByteArray() : content_type.mid(at + 9).trimmed();
}

} // namespace

QByteArray HostRequest::path() const
{
    const int q = target.indexOf('?');
    // Drops the query. For example, "/put/7/part/1?sig=s1" gives "/put/7/part/1".
    return q < 0 ? target : target.left(q);
}

QByteArray HostRequest::header(const QByteArray& name) const
{
    // Names match case-insensitively and the first match wins. A missing header returns an empty
    // array, just like an empty value; has_header tells the two apart.
    for (const auto& h : headers)
        if (h.first.toLower() == name.toLower())
            return h.second;
    return {};
}

bool HostRequest::has_header(const QByteArray& name) const
{
    for (const auto& h : headers)
        if (h.first.toLower() == name.toLower())
            return true;
    return false;
}

HostResponse HostResponse::json(int status, const QJsonObject& object)
{
    HostResponse r;
    r.status = status;
    r.headers << qMakePair(QByteArray("Content-Type"), QByteArray("application/json"));
    r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return r;
}

HostResponse HostResponse::text(int status, const QByteArray& body)
{
    HostResponse r;
    r.status = status;
    r.headers << qMakePair(QByteArray("Content-Type"), QByteArray("text/plain"));
    r.body = body;
    return r;
}

QString FinalizeForm::value(const QString& name) const
{
    // Returns the first field with that name, so a later duplicate is never seen here.
    for (const auto& f : fields)
        if (f.first == name)
            return f.second;
    return {};
}

bool FinalizeForm::has(const QString& name) const
{
    for (const auto& f : fields)
        if (f.first == name)
            return true;
    return false;
}

// Accepts only one exact shape. Each part opens with "--boundary" and CRLF, then a head of
// CRLF-ended header lines and a blank line, then content up to the CRLF before the next delimiter.
// The body must end with "--boundary--", CRLF and nothing more. Any deviation returns nullopt and
// writes the reason to error when it is given.
std::optional<FinalizeForm> parse_multipart_strict(const QByteArray& body,
                                                   const QByteArray& boundary, QString* error)
{
    auto fail = [&](const QString& why) -> std::optional<FinalizeForm> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (boundary.isEmpty())
        return fail(QStringLiteral("no boundary"));
    const QByteArray delimiter = "--" + boundary;
    FinalizeForm form;
    int pos = 0;
    for (;;) {
        // The first delimiter must sit at byte 0, so no preamble is allowed. In later rounds pos
        // points just past the CRLF that ended the previous part.
        if (body.mid(pos, delimiter.size()) != delimiter)
            return fail(QStringLiteral("expected the boundary at %1").arg(pos));
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--") {
            // mid(pos + 2) is the whole remainder, so the closing "--" must be followed by exactly
            // CRLF. A missing CRLF fails just as trailing bytes do.
            if (body.mid(pos + 2) != "\r\n")
                return fail(QStringLiteral("bytes after the closing boundary"));
            return form;
        }
        if (body.mid(pos, 2) != "\r\n")
            return fail(QStringLiteral("no CR LF after the boundary"));
        pos += 2;
        const int head_end = body.indexOf("\r\n\r\n", pos);
        if (head_end < 0)
            return fail(QStringLiteral("part head does not end"));
        // The head excludes its final CRLF CRLF, so after splitting on LF every line but the last
        // must end in CR. CR may appear nowhere else; the two checks below enforce this.
        const QList<QByteArray> lines = body.mid(pos, head_end - pos).split('\n');
        pos = head_end + 4;
        QByteArray name, filename, type;
        for (int i = 0; i < lines.size(); ++i) {
            if (i + 1 < lines.size() && !lines[i].endsWith('\r'))
                return fail(QStringLiteral("bare LF in a part head"));
            if (lines[i].contains('\r') &&
                !(i + 1 < lines.size() && lines[i].indexOf('\r') == lines[i].size() - 1))
                return fail(QStringLiteral("bare CR in a part head"));
            const QByteArray line = lines[i].trimmed();
            const int colon = line.indexOf(':');
            // A line without a colon fails. This includes the single empty line of a part with no
            // headers at all.
            if (colon < 0)
                return fail(QStringLiteral("bad part header line"));
            const QByteArray key = line.left(colon).toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (key == "content-disposition") {
                // 17 is the length of `form-data; name="`. For example, `form-data; name="video";
                // filename="a.mp4"` gives name video. The rest is `; filename="a.mp4"`, and
                // mid(12, 18 - 13) strips the 12-byte prefix and the closing quote to leave a.mp4.
                if (!value.startsWith("form-data; name=\""))
                    return fail(QStringLiteral("bad Content-Disposition"));
                const int name_end = value.indexOf('"', 17);
                name = value.mid(17, name_end - 17);
                const QByteArray rest = value.mid(name_end + 1);
                if (rest.startsWith("; filename=\""))
                    filename = rest.mid(12, rest.size() - 13);
                else if (!rest.isEmpty())
                    return fail(QStringLiteral("bad Content-Disposition tail"));
            } else if (key == "content-type") {
                type = value;
            } else {
                return fail(QStringLiteral("unexpected part header"));
            }
        }
        // Content runs up to the CRLF before the next delimiter. pos lands just past that CRLF, so
        // the loop top finds the delimiter there.
        const int end = body.indexOf("\r\n" + delimiter, pos);
        if (end < 0)
            return fail(QStringLiteral("part does not end"));
        const QByteArray content = body.mid(pos, end - pos);
        pos = end + 2;
        // A part with no filename, or an empty one, becomes a text field. Only one part may carry
        // a filename, and it fills the file members.
        if (filename.isEmpty()) {
            form.fields << qMakePair(QString::fromUtf8(name), QString::fromUtf8(content));
        } else {
            if (!form.file_field.isEmpty())
                return fail(QStringLiteral("two file parts"));
            form.file_field = name;
            form.file_name = filename;
            form.file_type = type;
            form.file = content;
        }
    }
}

FakeClipsHost::FakeClipsHost()
{
    // Binding port 0 on loopback lets the kernel pick a free port, which getsockname reads back.
    // On any failure listen_fd_ is -1, port_ is left unset and no accept thread starts.
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 ||
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (listen_fd_ >= 0)
            ::close(listen_fd_);
        listen_fd_ = -1;
        return;
    }
    port_ = ntohs(addr.sin_port);
    // The profile /auth/me returns until set_profile replaces it.
    profile_ = QJsonObject{{QStringLiteral("id"), QStringLiteral("42")},
                           {QStringLiteral("username"), QStringLiteral("tester")},
                           {QStringLiteral("avatar"), QStringLiteral("abc123")}};
    accept_thread_ = std::thread([this] { accept_loop(); });
}

FakeClipsHost::~FakeClipsHost()
{
    // The order matters. stop_ ends every poll and sleep loop, and released_ frees responses
    // waiting in send_response. The accept thread is joined before the connection threads are
    // swapped out, so no thread is added after the swap.
    stop_ = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
    }
    held_cv_.notify_all();
    if (accept_thread_.joinable())
        accept_thread_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The threads are joined outside the mutex, because serve and send_response lock it while
        // finishing.
        threads.swap(connection_threads_);
    }
    for (std::thread& t : threads)
        t.join();
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
}

QString FakeClipsHost::base_url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

void FakeClipsHost::set_token(const QByteArray& token)
{
    std::lock_guard<std::mutex> lock(mutex_);
    token_ = token;
}

void FakeClipsHost::set_clip_id(const QString& id)
{
    std::lock_guard<std::mutex> lock(mutex_);
    clip_id_ = id;
}

void FakeClipsHost::set_part_size(qint64 bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    part_size_ = bytes;
}

void FakeClipsHost::set_send_etag(bool send)
{
    std::lock_guard<std::mutex> lock(mutex_);
    send_etag_ = send;
}

void FakeClipsHost::set_profile(const QJsonObject& user)
{
    std::lock_guard<std::mutex> lock(mutex_);
    profile_ = user;
}

void FakeClipsHost::set_init_reply_edit(std::function<void(QJsonObject&)> edit)
{
    std::lock_guard<std::mutex> lock(mutex_);
    init_edit_ = std::move(edit);
}

void FakeClipsHost::set_handler(
    std::function<std::optional<HostResponse>(const HostRequest&)> handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
}

void FakeClipsHost::set_reset_mid_body(std::function<bool(const HostRequest&)> match)
{
    std::lock_guard<std::mutex> lock(mutex_);
    reset_match_ = std::move(match);
}

void FakeClipsHost::set_keep_bodies(bool keep)
{
    keep_bodies_ = keep;
}

void FakeClipsHost::set_hold(std::function<bool(const HostRequest&)> match)
{
    std::lock_guard<std::mutex> lock(mutex_);
    hold_match_ = std::move(match);
}

// released_ is never set back in this file. After the first release, responses marked hold no
// longer wait.
void FakeClipsHost::release_held()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
    }
    held_cv_.notify_all();
}

int FakeClipsHost::held_count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
}

std::vector<HostRequest> FakeClipsHost::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<HostRequest> FakeClipsHost::requests_to(const QByteArray& path_prefix) const
{
    std::vector<HostRequest> out;
    // Copies the list under the lock through requests(), then filters it without the lock.
    for (const HostRequest& r : requests())
        if (r.path().startsWith(path_prefix))
            out.push_back(r);
    return out;
}

QJsonObject FakeClipsHost::init_request() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return init_request_;
}

QJsonObject FakeClipsHost::complete_request() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return complete_request_;
}

QByteArray FakeClipsHost::uploaded_bytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // After a successful upload-complete this is the parts joined in listed order; otherwise it is
    // the last single PUT body.
    return multipart_done_ ? assembled_ : single_body_;
}

std::optional<FinalizeForm> FakeClipsHost::finalize_form() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return finalize_;
}

bool FakeClipsHost::wait_readable(int fd, int timeout_ms) const
{
    // Polls in 50 ms slices so a set stop_ is noticed within about that time, even under a long
    // timeout. EINTR retries; an error, the deadline or stop_ gives false.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!stop_) {
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, 50);
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
    }
    return false;
}

void FakeClipsHost::accept_loop()
{
    while (!stop_) {
        // 1 << 30 ms is in effect no deadline; the loop ends through stop_.
        if (!wait_readable(listen_fd_, 1 << 30))
            continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++connections_;
        std::lock_guard<std::mutex> lock(mutex_);
        // Each connection gets its own thread, which only the destructor joins.
        connection_threads_.emplace_back([this, fd] { serve(fd); });
    }
}

void FakeClipsHost::serve(int fd)
{
    // Head.
    QByteArray data;
    // One MiB buffer, reused for head and body reads.
    std::vector<char> storage(1 << 20);
    char* buffer = storage.data();
    const size_t buffer_size = storage.size();
    int head_end = -1;
    while (head_end < 0) {
        if (!wait_readable(fd, 30000)) {
            ::close(fd);
            return;
        }
        const ssize_t n = ::recv(fd, buffer, buffer_size, 0);
        // A closed peer or an oversized head drops the connection without an answer and without
        // recording a request.
        if (n <= 0 || data.size() > kMaxHead) {
            ::close(fd);
            return;
        }
        data.append(buffer, int(n));
        head_end = data.indexOf("\r\n\r\n");
    }
    HostRequest request;
    request.head = data.left(head_end + 4);
    // Lines are split on LF and their parts trimmed, so both CRLF and bare-LF heads parse. Header
    // lines with no colon after the first byte are ignored.
    const QList<QByteArray> lines = data.left(head_end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers << qMakePair(lines[i].left(colon).trimmed(),
                                         lines[i].mid(colon + 1).trimmed());
    }
    QByteArray body = data.mid(head_end + 4);
    // A missing or non-numeric Content-Length gives 0. No further body is then read, and the
    // recorded body is empty.
    const qint64 length = request.header("Content-Length").toLongLong();
    const bool is_put = request.method == "PUT";
    if (is_put) {
        // Counts PUT bodies being read at once. The compare-exchange loop raises
        // max_parallel_puts_ to the highest count seen, retrying whenever another thread moved it
        // first.
        const int now = ++parallel_puts_;
        int seen = max_parallel_puts_.load();
        while (now > seen && !max_parallel_puts_.compare_exchange_weak(seen, now)) {
        }
    }
    std::function<bool(const HostRequest&)> reset_match;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reset_match = reset_match_;
    }
    const bool reset = reset_match && reset_match(request);
    // Answers 100 Continue only when the client asked for it and no body bytes came with the head.
    // answered_continue lets a test check this.
    if (request.header("Expect").toLower() == "100-continue" && body.isEmpty()) {
        request.answered_continue = true;
        send_all(fd, QByteArray("HTTP/1.1 100 Continue\r\n\r\n"));
    }
    // Body.
    bool ok = true;
    // PUT bodies go to a sink unless keep_bodies_ is set, and only their count is kept. Other
    // methods always keep their body, because the protocol handlers parse it.
    const bool keep = keep_bodies_ || !is_put;
    qint64 received = body.size();
    if (!keep)
        body.clear();
    while (keep ? body.size() < length : received < length) {
        // When bytes are kept, a matching request stops reading as soon as any body is in hand. It
        // is then reset below, so the client fails mid-upload.
        if (reset && body.size() > 0)
            break;
        if (!wait_readable(fd, 30000)) {
            ok = false;
            break;
        }
        const qint64 have = keep ? body.size() : received;
        // Reads at most the bytes still missing, never past Content-Length.
        const ssize_t n =
            ::recv(fd, buffer, size_t(std::min<qint64>(qint64(buffer_size), length - have)), 0);
        if (n <= 0) {
            ok = false;
            break;
        }
        received += n;
        if (keep)
            body.append(buffer, int(n));
    }
    if (is_put)
        --parallel_puts_;
    // Complete only when exactly Content-Length bytes arrived with no timeout or error.
    request.complete = ok && (keep ? body.size() : received) == length;
    if (keep) {
        // left(length) drops any extra bytes that arrived in the same read as the head.
        request.body = body.left(int(length));
        request.body_sha256 =
            QCryptographicHash::hash(request.body, QCryptographicHash::Sha256).toHex();
    } else {
        // A sink keeps no bytes; the ETag names the part instead.
        request.body_sha256 =
            QCryptographicHash::hash(request.target, QCryptographicHash::Sha256).toHex();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Every request with a full head is recorded before it is answered, including incomplete
        // and reset ones.
        requests_.push_back(request);
    }
    // Reset or incomplete requests get no answer, only a RST.
    if (reset || !request.complete) {
        reset_and_close(fd);
        return;
    }
    std::function<std::optional<HostResponse>(const HostRequest&)> handler;
    std::function<bool(const HostRequest&)> hold_match;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handler = handler_;
        hold_match = hold_match_;
    }
    std::optional<HostResponse> response;
    // A handler returning nullopt falls through to the built-in protocol.
    if (handler)
        response = handler(request);
    if (!response)
        response = protocol_response(request);
    // Holding applies to any response, whether it came from the handler or the protocol.
    if (hold_match && hold_match(request))
        response->hold = true;
    // Afterwards the write side is half-closed and the host waits up to 2 s for the client to
    // close, so a RST cannot discard unread reply bytes.
    send_response(fd, *response);
    ::shutdown(fd, SHUT_WR);
    // Let the client read the answer and close first, so no reset loses it.
    wait_readable(fd, 2000);
    ::close(fd);
}

void FakeClipsHost::send_response(int fd, const HostResponse& response)
{
    if (response.hold) {
        // held_ feeds held_count while waiting. Both release_held and the destructor end the wait.
        std::unique_lock<std::mutex> lock(mutex_);
        ++held_;
        held_cv_.wait(lock, [this] { return released_ || stop_; });
        --held_;
    }
    // Delays in 10 ms steps, cut short by stop_.
    for (int waited = 0; waited < response.delay_ms && !stop_; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Silence sends nothing and keeps the connection open until the host stops.
    if (response.kind == HostResponse::Kind::Silence) {
        while (!stop_)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " " +
                      reason_phrase(response.status) + "\r\n";
    for (const auto& h : response.headers)
        head += h.first + ": " + h.second + "\r\n";
    if (response.kind == HostResponse::Kind::EndlessChunked) {
        head += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
        if (!send_all(fd, head))
            return;
        // "10000" is the hex size of the 0x10000 'z' bytes that follow. The chunk repeats until
        // stop_ or a failed send, and no terminating chunk is ever sent.
        const QByteArray chunk = "10000\r\n" + QByteArray(0x10000, 'z') + "\r\n";
        while (!stop_ && send_all(fd, chunk)) {
        }
        return;
    }
    const qint64 length =
        response.kind == HostResponse::Kind::Huge ? response.huge_bytes : response.body.size();
    head += "Content-Length: " + QByteArray::number(length) + "\r\nConnection: close\r\n\r\n";
    if (!send_all(fd, head))
        return;
    // Announces huge_bytes and streams zeros in 64 KiB pieces, trimming the last one. For example,
    // 100000 bytes go out as 65536 and then 34464.
    if (response.kind == HostResponse::Kind::Huge) {
        const QByteArray zeros(0x10000, '\0');
        for (qint64 sent = 0; sent < length && !stop_; sent += zeros.size())
            if (!send_all(fd, zeros.constData(), std::min<qint64>(zeros.size(), length - sent)))
                return;
        return;
    }
    send_all(fd, response.body);
}

HostResponse FakeClipsHost::protocol_response(const HostRequest& request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const QByteArray path = request.path();
    // Paths under /api/ and /auth/me need an Authorization header exactly equal to "Bearer "
    // followed by the current token.
    const bool api = path.startsWith("/api/") || path == "/auth/me";
    if (api && request.header("Authorization") != "Bearer " + token_)
        return HostResponse::json(401, {{QStringLiteral("error"), QStringLiteral("unauthorized")}});
    const QByteArray id_segment = QUrl::toPercentEncoding(clip_id_);

    if (request.method == "POST" && path == "/api/upload-init") {
        init_request_ = QJsonDocument::fromJson(request.body).object();
        const qint64 size = qint64(init_request_.value(QStringLiteral("size")).toDouble());
        QJsonObject reply{{QStringLiteral("id"), clip_id_}};
        const QString put_base =
            base_url() + QStringLiteral("/put/") + QString::fromLatin1(id_segment);
        if (init_request_.value(QStringLiteral("multipart")).toBool()) {
            // The part count is the ceiling of size divided by part_size_, with at least 1. For
            // example, size 10 with part size 4 gives 3 URLs, from /put/<id>/part/1?sig=s1 to
            // /put/<id>/part/3?sig=s3.
            const qint64 count = std::max<qint64>(1, (size + part_size_ - 1) / part_size_);
            QJsonArray urls;
            for (qint64 i = 0; i < count; ++i)
                urls.append(put_base + QStringLiteral("/part/%1?sig=s%1").arg(i + 1));
            reply.insert(QStringLiteral("multipart"), true);
            reply.insert(QStringLiteral("partUrls"), urls);
            reply.insert(QStringLiteral("partSize"), double(part_size_));
            reply.insert(QStringLiteral("uploadId"), QStringLiteral("mp-1"));
        } else {
            reply.insert(QStringLiteral("multipart"), false);
            reply.insert(QStringLiteral("uploadUrl"), put_base + QStringLiteral("/single?sig=s0"));
        }
        // init_edit_ runs last, so a test can change or remove any field of the reply.
        if (init_edit_)
            init_edit_(reply);
        return HostResponse::json(200, reply);
    }
    if (request.method == "PUT" && path.startsWith("/put/")) {
        // The ETag is the quoted hex SHA-256 of the body, or of the target when the body was sunk,
        // so each part gets a different one.
        const QByteArray etag = "\"" + request.body_sha256 + "\"";
        if (!keep_bodies_) {
            // Sink: nothing kept.
        } else if (path.contains("/part/")) {
            parts_by_etag_[etag] = request.body;
            // The part number is the last path segment; for example, "/put/7/part/2" gives 2.
            // path() has already dropped the query.
            parts_by_number_[path.mid(path.lastIndexOf('/') + 1).toInt()] = request.body;
        } else
            single_body_ = request.body;
        HostResponse r = HostResponse::text(200, QByteArray());
        if (send_etag_)
            r.headers << qMakePair(QByteArray("ETag"), etag);
        return r;
    }
    if (request.method == "POST" && path.startsWith("/api/upload-complete/")) {
        complete_request_ = QJsonDocument::fromJson(request.body).object();
        // Each complete starts assembly over. Parts are joined in the order the request lists
        // them, not by number.
        assembled_.clear();
        if (!keep_bodies_)
            return HostResponse::json(200, {{QStringLiteral("ok"), true}});
        for (const QJsonValue part : complete_request_.value(QStringLiteral("parts")).toArray()) {
            // A storage that sent no ETag finds its parts by number.
            const QJsonObject o = part.toObject();
            const QByteArray etag = o.value(QStringLiteral("etag")).toString().toLatin1();
            // An entry without an etag is looked up by partNumber only when the host sent no
            // ETags. Otherwise an empty etag matches no stored part and gets a 400.
            if (etag.isEmpty() && !send_etag_) {
                const auto it =
                    parts_by_number_.find(o.value(QStringLiteral("partNumber")).toInt());
                if (it == parts_by_number_.end())
                    return HostResponse::text(400, "unknown part");
                assembled_ += it->second;
                continue;
            }
            const auto it = parts_by_etag_.find(etag);
            if (it == parts_by_etag_.end())
                return HostResponse::text(400, "unknown etag " + etag);
            assembled_ += it->second;
        }
        // Reached only when every listed part was found; it switches uploaded_bytes to assembled_.
        multipart_done_ = true;
        return HostResponse::json(200, {{QStringLiteral("ok"), true}});
    }
    if (request.method == "POST" && path.startsWith("/api/finalize/")) {
        QString why;
        // The result is stored even on failure, so finalize_form reports nullopt after a bad
        // finalize.
        finalize_ = parse_multipart_strict(
            request.body, quoted_boundary_of(request.header("Content-Type")), &why);
        if (!finalize_)
            return HostResponse::text(400, "bad multipart: " + why.toUtf8());
        return HostResponse::json(200, {{QStringLiteral("ok"), true}});
    }
    if (request.method == "GET" && path == "/auth/me")
        return HostResponse::json(200, {{QStringLiteral("user"), profile_}});
    return HostResponse::text(404, "not found");
}

QByteArray raw_exchange(quint16 port, const QList<QPair<QByteArray, int>>& chunks, int timeout_ms)
{
    // Sends each chunk after its delay in milliseconds, ignoring send failures. It then collects
    // the reply until the peer closes, recv fails or the deadline passes. A failed connect gives
    // an empty reply.
    const int fd = connect_local(port);
    if (fd < 0)
        return {};
    for (const auto& chunk : chunks) {
        if (chunk.second > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(chunk.second));
        send_all(fd, chunk.first);
    }
    QByteArray reply;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        reply.append(buffer, int(n));
    }
    ::close(fd);
    return reply;
}

int open_silent_connection(quint16 port)
{
    // The connection sends nothing; serve waits up to 30 s for a head and then closes it.
    return connect_local(port);
}

void close_connection(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

FakeBrowser::FakeBrowser()
{
    // Makes QDesktopServices::openUrl call open on this object for http and https URLs instead of
    // launching a browser.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
}

FakeBrowser::~FakeBrowser()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    // Handlers are unregistered first so that no further open adds a thread, then the threads
    // already started are awaited.
    join();
}

void FakeBrowser::set_callback_target(const QByteArray& target)
{
    std::lock_guard<std::mutex> lock(mutex_);
    target_ = target;
}

QList<QUrl> FakeBrowser::opened() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
}

QByteArray FakeBrowser::last_reply() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return last_reply_;
}

void FakeBrowser::join()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threads.swap(threads_);
    }
    for (std::thread& t : threads)
        t.join();
}

void FakeBrowser::open(const QUrl& url)
{
    std::lock_guard<std::mutex> lock(mutex_);
    opened_ << url;
    // The port comes from the "port" query item of the opened URL. Without a target or a port,
    // only the URL is recorded.
    const quint16 port = quint16(QUrlQuery(url).queryItemValue(QStringLiteral("port")).toUInt());
    if (target_.isEmpty() || port == 0)
        return;
    const QByteArray request = "GET " + target_ +
                               " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                               "\r\nUser-Agent: FakeBrowser\r\n\r\n";
    // The GET runs on its own thread so that open returns at once. join or the destructor waits
    // for it, and its reply replaces last_reply_.
    threads_.emplace_back([this, port, request] {
        const QByteArray reply = raw_exchange(port, {{request, 0}});
        std::lock_guard<std::mutex> lock(mutex_);
        last_reply_ = reply;
    });
}

} // namespace vesk::test
