/*
 * Runs the browser login's callback listener on localhost and drives a login through it. Each
 * accepted connection is tagged with whether its peer runs as this user, given a read timer, and
 * has its request head gathered in a socket property until a blank line arrives. answer then
 * parses only the request line and replies with a refusal, a 405 or a result page. The first
 * same-user GET carrying a token or error sets done_, closes the listener and emits tokenReceived.
 * run_browser_login wraps this in a nested event loop that ends on that signal or a timeout.
 */
#include "sharing/oauth_server.h"

#include "platform/tcp_peer.h"
#include "sharing/auth_store.h"

#include <QDesktopServices>
#include <QEventLoop>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace vesk::upload {

namespace {

// Dynamic-property keys: the partial head kept between readyRead calls, and the
// peer-is-another-user flag set at accept time.
const char* const kBufferProperty = "vesk_head";
const char* const kForeignProperty = "vesk_foreign";

platform::TcpEnd tcp_end(const QHostAddress& address, quint16 port)
{
    platform::TcpEnd end;
    end.port = port;
    bool v4 = false;
    const quint32 ip4 = address.toIPv4Address(&v4);
    if (v4) {
        const char bytes[4] = {char(ip4 >> 24), char(ip4 >> 16), char(ip4 >> 8), char(ip4)};
        end.address = QByteArray(bytes, 4);
    } else {
        const Q_IPV6ADDR ip6 = address.toIPv6Address();
        end.address = QByteArray(reinterpret_cast<const char*>(ip6.c), 16);
    }
    return end;
}

} // namespace

bool connection_from_same_user(const QTcpSocket& socket)
{
    return platform::tcp_peer_is_same_user(tcp_end(socket.localAddress(), socket.localPort()),
                                           tcp_end(socket.peerAddress(), socket.peerPort()));
}

// Registering the metatype lets Result travel through queued signal connections; server_ is a
// child and dies with this object.
OAuthServer::OAuthServer(QObject* parent) : QObject(parent), server_(new QTcpServer(this))
{
    qRegisterMetaType<OAuthServer::Result>();
    connect(server_, &QTcpServer::newConnection, this, &OAuthServer::on_new_connection);
}

OAuthServer::~OAuthServer() = default;

bool OAuthServer::listen()
{
    // Port 0 makes the system pick a free port, which port() then reports; LocalHost binds the
    // IPv4 loopback only.
    if (!server_->listen(QHostAddress::LocalHost, 0))
        return false;
    port_ = server_->serverPort();
    return true;
}

void OAuthServer::stop()
{
    if (server_->isListening())
        server_->close();
}

void OAuthServer::on_new_connection()
{
    // Connections beyond the limit stay in the listen queue until one of ours closes.
    while (!done_ && open_connections_ < kMaxOpenConnections && server_->hasPendingConnections()) {
        QTcpSocket* socket = server_->nextPendingConnection();
        if (!socket)
            return;
        // Every local account can reach the port. Looked up now, while the peer's
        // socket is surely still open: a program of another user is answered with a
        // refusal and changes nothing.
        socket->setProperty(kForeignProperty, !connection_from_same_user(*socket));
        // Raised here and lowered only in the destroyed handler, so each socket is counted once
        // whether it ends by disconnect, drop or timeout.
        ++open_connections_;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { on_ready_read(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [this] {
            --open_connections_;
            // Deferred to the event loop rather than run from inside the socket's destruction.
            QTimer::singleShot(0, this, &OAuthServer::on_new_connection);
        });
        // Parented to the socket, so it dies with it; answer stops it once the head is complete.
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, socket] { drop(socket); });
        timer->start(kReadTimeoutMs);
        // Bytes that arrived before the readyRead connection was made are read now instead of
        // waiting for another signal.
        if (socket->bytesAvailable() > 0)
            on_ready_read(socket);
    }
}

void OAuthServer::drop(QTcpSocket* socket)
{
    // Cut first so no later readyRead reaches a socket already queued for deletion.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    socket->abort();
    socket->deleteLater();
}

void OAuthServer::on_ready_read(QTcpSocket* socket)
{
    QByteArray head = socket->property(kBufferProperty).toByteArray();
    // Reads only up to one byte past the cap: with 8000 bytes kept and the 8 KiB cap, at most 193
    // more, so an over-long head is seen as size 8193.
    head += socket->read(kMaxHeadBytes + 1 - head.size());
    const int end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() > kMaxHeadBytes)
            drop(socket);
        else
            socket->setProperty(kBufferProperty, head);
        return;
    }
    // Drops the blank line and everything after it; only the head is answered.
    head.truncate(end);
    answer(socket, head);
}

void OAuthServer::answer(QTcpSocket* socket, const QByteArray& head)
{
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr); // nothing more is read
    // Stopped so the read timeout cannot drop a socket while its reply is being written.
    for (QTimer* timer : socket->findChildren<QTimer*>())
        timer->stop();
    // After the login has ended, later heads get no reply at all.
    if (done_) {
        drop(socket);
        return;
    }
    const int line_end = head.indexOf("\r\n");
    const CallbackRequest request =
        parse_callback_request_line(line_end < 0 ? head : head.left(line_end));
    const bool foreign = socket->property(kForeignProperty).toBool();
    QByteArray reply;
    // Another user's program gets 403 whatever its method or query, and never ends the login.
    if (foreign) {
        const QByteArray page = refusal_page();
        reply = "HTTP/1.1 403 Forbidden\r\nContent-Type: text/html; charset=utf-8\r\n"
                "Content-Length: " +
                QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
    } else if (!request.is_get) {
        const QByteArray page = "Method Not Allowed\n";
        reply = "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET\r\n"
                "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
    } else {
        // The page says logged in only when a token is present; an error-only callback shows the
        // failure page.
        const QByteArray page = callback_page(!request.result.token.isEmpty());
        reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                QByteArray::number(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
    }
    socket->write(reply);
    socket->flush();
    socket->disconnectFromHost();
    // A same-user GET with neither token nor error, such as one with no query, gets a page but
    // leaves the server running.
    if (!foreign && request.is_get &&
        (!request.result.token.isEmpty() || !request.result.error.isEmpty())) {
        // done_ is set and the listener closed before emitting, so connections handled during the
        // signal's handlers are dropped.
        done_ = true;
        stop();
        Q_EMIT tokenReceived(request.result);
    }
}

CallbackRequest parse_callback_request_line(const QByteArray& request_line)
{
    CallbackRequest request;
    const QList<QByteArray> pieces = request_line.split(' ');
    if (pieces.size() < 2)
        return request;
    request.is_get = pieces[0] == "GET";
    // A dummy scheme and host let QUrl parse the path-only target; "/?token=abc&user=ann" gives
    // token "abc" and user "ann".
    const QUrl url(QStringLiteral("http://x") + QString::fromLatin1(pieces[1]));
    const QUrlQuery query(url);
    request.result.token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    request.result.user = query.queryItemValue(QStringLiteral("user"), QUrl::FullyDecoded);
    // "error=" with an empty value sets has_error but leaves result.error empty, so answer does
    // not end the login on it.
    request.has_error = query.hasQueryItem(QStringLiteral("error"));
    if (request.has_error)
        request.result.error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
    // The token goes into a header line of every later request, so a decoded line break
    // (or any other byte outside the bearer-token set) would smuggle header lines in.
    // Such a callback ends the login as a failure; nothing of it is kept.
    const OAuthServer::Result& r = request.result;
    // The token is checked only when present, since an error-only callback has none; the user name
    // is checked always.
    if ((!r.token.isEmpty() && !is_bearer_token_text(r.token)) ||
        !is_user_name_text(r.user)) {
        request.has_error = true;
        // Token and user are cleared and the error is set, so answer ends the login as a failure.
        request.result = {QString(), QString(), invalid_callback_text()};
    }
    return request;
}

QString invalid_callback_text()
{
    return QStringLiteral("The login callback carried a token or user name with characters "
                          "that a login cannot use.");
}

namespace {

QByteArray page_with_heading(const QString& heading)
{
    // The heading is HTML-escaped before it is embedded, so its text cannot add markup.
    return QByteArray("<!doctype html><html><head><meta charset=\"utf-8\"><title>Vesk Clips</title>"
                      "<style>body{font-family:system-ui,sans-serif;background:#0c0a14;"
                      "color:#e6edf3;display:flex;align-items:center;justify-content:center;"
                      "height:100vh;margin:0}h2{color:#b487fb}</style></head><body><div><h2>") +
           heading.toHtmlEscaped().toUtf8() + "</h2></div></body></html>";
}

} // namespace

QByteArray callback_page(bool logged_in)
{
    return page_with_heading(
        (logged_in ? QStringLiteral("Logged in") : QStringLiteral("Login failed")) +
        QStringLiteral(" \u2014 you can close this tab."));
}

QByteArray refusal_page()
{
    return page_with_heading(QStringLiteral("Refused \u2014 this request came from a program of "
                                            "another user on this computer."));
}

QString login_url(const QString& base, int port)
{
    QUrl url(base + QStringLiteral("/auth/login"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("from"), QStringLiteral("desktop"));
    query.addQueryItem(QStringLiteral("port"), QString::number(port));
    url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

OAuthServer::Result run_browser_login(const QString& base, int timeout_ms)
{
    // The server lives only for this call; when binding fails, no browser is opened.
    OAuthServer server;
    // Kept as the time-out text unless tokenReceived replaces it.
    OAuthServer::Result result{QString(), QString(), QStringLiteral("Login timed out")};
    if (!server.listen())
        return {QString(), QString(), QStringLiteral("Failed to bind localhost callback port")};
    QEventLoop loop;
    QObject::connect(
        &server, &OAuthServer::tokenReceived, &server,
        [&](const OAuthServer::Result& r) {
            result = r;
            loop.quit();
        },
        Qt::DirectConnection);
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(timeout_ms);
    // When no browser opens, the wait ends only at timeout_ms with the time-out text.
    QDesktopServices::openUrl(QUrl(login_url(base, server.port()), QUrl::StrictMode));
    // The nested loop keeps serving the server's sockets until the signal or the timer quits it.
    loop.exec();
    return result;
}

} // namespace vesk::upload
