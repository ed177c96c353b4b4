#pragma once
// The browser login's callback: a tiny HTTP server on 127.0.0.1 that answers the one
// GET the clips host sends the browser to, with the token, the user's name or an error
// in its query, and hands those over through tokenReceived.
//
// Connections are read as their bytes arrive (never waited on), each for at most 2 s
// and 8 KiB of request head; at most 16 are open at once, later ones wait in the
// listen queue. Only a GET from a program of the user this process runs as counts
// (any local account can reach the port; the others get a refusal page); the first
// one carrying a token or an error ends the server.

#include <QByteArray>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;

namespace vesk::upload {

class OAuthServer : public QObject
{
    Q_OBJECT
public:
    struct Result
    {
        QString token;
        QString user;
        QString error;
    };

    explicit OAuthServer(QObject* parent = nullptr);
    ~OAuthServer() override;

    // Listens on 127.0.0.1 on a port the system picks.
    bool listen();
    int port() const { return port_; }
    void stop();

    // Limits of one connection; tests shorten the time.
    static constexpr int kReadTimeoutMs = 2000;
    static constexpr int kMaxHeadBytes = 8 * 1024;
    static constexpr int kMaxOpenConnections = 16;

Q_SIGNALS:
    void tokenReceived(const vesk::upload::OAuthServer::Result& r);

public Q_SLOTS:
    void on_new_connection();

private:
    void on_ready_read(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const QByteArray& head);
    void drop(QTcpSocket* socket);

    QTcpServer* server_ = nullptr;
    int port_ = 0;
    int open_connections_ = 0;
    bool done_ = false;
};

// What a callback request line carries. `is_get` is false for a request that is not a
// GET or whose line cannot be read; token, user and error are fully decoded. A token or
// user name outside the bearer-token set (see is_bearer_token_text) is dropped and the
// request carries invalid_callback_text() as its error instead.
struct CallbackRequest
{
    bool is_get = false;
    bool has_error = false;
    OAuthServer::Result result;
};
CallbackRequest parse_callback_request_line(const QByteArray& request_line);

// The login's failure text for a callback whose token or user name was refused.
QString invalid_callback_text();

// The page the browser shows after the callback.
QByteArray callback_page(bool logged_in);
// The page a program of another user gets.
QByteArray refusal_page();

// Whether the program at the other end of an accepted connection runs as the user this
// process runs as (see platform/tcp_peer.h).
bool connection_from_same_user(const QTcpSocket& socket);

// Opens base + "/auth/login?from=desktop&port=N" in the desktop's browser and waits in
// a nested event loop for the callback, at most timeout_ms.
OAuthServer::Result run_browser_login(const QString& base, int timeout_ms);

// The login page's address for a callback port.
QString login_url(const QString& base, int port);

} // namespace vesk::upload

Q_DECLARE_METATYPE(vesk::upload::OAuthServer::Result)
