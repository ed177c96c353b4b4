#pragma once
// A clips host for tests, on 127.0.0.1 with a port the system picks. It serves every
// connection on a thread of its own with plain sockets, so callers may block on it
// (libcurl does) from any thread, and several part PUTs run at once.
//
// Built-in protocol, all of it recorded:
//   POST /api/upload-init            bearer token checked; names its own PUT URLs
//   PUT  /put/<id>/single | /put/<id>/part/<n>
//                                    body kept by quoted-SHA-256 ETag, 100-continue answered
//   POST /api/upload-complete/<id>   parts reassembled by ETag
//   POST /api/finalize/<id>          strict multipart/form-data parser
//   GET  /auth/me                    the profile
// Hooks change the init reply, answer any request in place of the protocol, hold or
// delay a response, or reset a connection in the middle of a request body.
//
// FakeBrowser takes the place of the desktop's browser for QDesktopServices::openUrl:
// for a login page it connects to the callback port named in the URL and sends the
// callback request from a thread of its own.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vesk::test {

using HeaderLines = QList<QPair<QByteArray, QByteArray>>;

struct HostRequest
{
    QByteArray method;
    QByteArray target; // path and query as sent
    QByteArray head;   // the request line and header lines exactly as they arrived
    HeaderLines headers;
    QByteArray body;        // the whole body (bodies are small in tests)
    QByteArray body_sha256; // hex
    bool complete = false;  // the whole body arrived
    bool answered_continue = false;

    QByteArray path() const;
    // First header of that name, compared without regard to case; empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool has_header(const QByteArray& name) const;
};

struct HostResponse
{
    enum class Kind {
        Normal,
        Silence,        // accept the request, then never answer
        EndlessChunked, // 200 with a chunked body that never ends
        Huge,           // 200 with Content-Length huge_bytes of zeros
    };
    int status = 200;
    HeaderLines headers;
    QByteArray body;
    Kind kind = Kind::Normal;
    qint64 huge_bytes = 0;
    int delay_ms = 0;
    bool hold = false; // wait for release_held() (or the host's end) before answering

    static HostResponse json(int status, const QJsonObject& object);
    static HostResponse text(int status, const QByteArray& body);
};

// The finalize request as the strict parser read it.
struct FinalizeForm
{
    QList<QPair<QString, QString>> fields; // text fields in order
    QByteArray file_field;
    QByteArray file_name;
    QByteArray file_type;
    QByteArray file; // empty when no file part came
    QString value(const QString& name) const;
    bool has(const QString& name) const;
};

// Parses a multipart/form-data body strictly; nullopt with *error set when the body
// breaks the form (missing CR LF, wrong boundary, bytes after the closing line).
std::optional<FinalizeForm> parse_multipart_strict(const QByteArray& body,
                                                   const QByteArray& boundary,
                                                   QString* error = nullptr);

class FakeClipsHost
{
public:
    FakeClipsHost();
    ~FakeClipsHost();
    FakeClipsHost(const FakeClipsHost&) = delete;
    FakeClipsHost& operator=(const FakeClipsHost&) = delete;

    bool ok() const { return listen_fd_ >= 0; }
    quint16 port() const { return port_; }
    QString base_url() const; // "http://127.0.0.1:<port>"

    // Protocol settings; set before the upload starts.
    void set_token(const QByteArray& token);
    void set_clip_id(const QString& id);
    void set_part_size(qint64 bytes);
    void set_send_etag(bool send);
    void set_profile(const QJsonObject& user);
    // Edits the init reply the host would send (URLs, partSize, id...).
    void set_init_reply_edit(std::function<void(QJsonObject&)> edit);
    // Answers a request in place of the protocol when it returns a response.
    void set_handler(std::function<std::optional<HostResponse>(const HostRequest&)> handler);
    // Resets (RST) the connection after some of the body of a matching request arrived.
    void set_reset_mid_body(std::function<bool(const HostRequest&)> match);
    // With false, PUT bodies are read and dropped (no hash, no reassembly): a sink for
    // measuring throughput.
    void set_keep_bodies(bool keep);
    // Holds the answer to matching requests (whoever makes it) until release_held().
    void set_hold(std::function<bool(const HostRequest&)> match);
    // Lets held responses go.
    void release_held();
    // Connections of held requests currently waiting.
    int held_count() const;

    // What arrived.
    std::vector<HostRequest> requests() const;
    std::vector<HostRequest> requests_to(const QByteArray& path_prefix) const;
    int connection_count() const { return connections_.load(); }
    QJsonObject init_request() const;     // the last upload-init body
    QJsonObject complete_request() const; // the last upload-complete body
    QByteArray uploaded_bytes() const;    // single body, or parts reassembled by ETag
    std::optional<FinalizeForm> finalize_form() const;
    int max_parallel_puts() const { return max_parallel_puts_.load(); }

private:
    void accept_loop();
    void serve(int fd);
    HostResponse protocol_response(const HostRequest& request);
    void send_response(int fd, const HostResponse& response);
    bool wait_readable(int fd, int timeout_ms) const;

    int listen_fd_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread accept_thread_;
    mutable std::mutex mutex_;
    std::condition_variable held_cv_;
    bool released_ = false;
    int held_ = 0;
    std::vector<std::thread> connection_threads_;
    std::atomic<int> connections_{0};
    std::atomic<int> parallel_puts_{0};
    std::atomic<int> max_parallel_puts_{0};

    QByteArray token_ = "test-token";
    QString clip_id_ = QStringLiteral("clip1");
    qint64 part_size_ = 8 * 1024 * 1024;
    bool send_etag_ = true;
    std::atomic<bool> keep_bodies_{true};
    QJsonObject profile_;
    std::function<void(QJsonObject&)> init_edit_;
    std::function<std::optional<HostResponse>(const HostRequest&)> handler_;
    std::function<bool(const HostRequest&)> reset_match_;
    std::function<bool(const HostRequest&)> hold_match_;

    std::vector<HostRequest> requests_;
    std::map<QByteArray, QByteArray> parts_by_etag_;
    std::map<int, QByteArray> parts_by_number_;
    QByteArray single_body_;
    QByteArray assembled_;
    bool multipart_done_ = false;
    QJsonObject init_request_;
    QJsonObject complete_request_;
    std::optional<FinalizeForm> finalize_;
};

// One raw exchange with a local port: each chunk is sent after its delay (ms), then
// the reply is read until the peer closes or timeout_ms passes.
QByteArray raw_exchange(quint16 port, const QList<QPair<QByteArray, int>>& chunks,
                        int timeout_ms = 5000);

// A connected socket that sends nothing; close with close_connection.
int open_silent_connection(quint16 port);
void close_connection(int fd);

class FakeBrowser : public QObject
{
    Q_OBJECT
public:
    // Becomes the handler of http and https URLs for QDesktopServices.
    FakeBrowser();
    ~FakeBrowser() override;

    // The target of the callback request (path and query); empty: the browser opens
    // the page and never calls back.
    void set_callback_target(const QByteArray& target);
    QList<QUrl> opened() const;
    QByteArray last_reply() const;
    // Waits for the callback threads to end.
    void join();

public Q_SLOTS:
    void open(const QUrl& url);

private:
    mutable std::mutex mutex_;
    QByteArray target_;
    QList<QUrl> opened_;
    QByteArray last_reply_;
    std::vector<std::thread> threads_;
};

} // namespace vesk::test
