#pragma once
// A small obs-websocket (protocol 5) client for driving a real OBS from tests: the
// WebSocket handshake and framing over a blocking QTcpSocket, the Hello/Identify
// exchange with password authentication, and one request at a time.

#include <QJsonObject>
#include <QString>
#include <QTcpSocket>

#include <optional>

namespace vesk::test {

class ObsWebSocketClient
{
public:
    // Connects, authenticates and identifies (no event subscriptions).
    bool connect_to(quint16 port, const QString& password, int timeout_ms);

    // Sends one request and waits for its response. The response data on success
    // (an empty object when the request returns none), nullopt on failure with the
    // reason in last_error().
    std::optional<QJsonObject> request(const QString& type, const QJsonObject& data = {},
                                       int timeout_ms = 10000);

    QString last_error() const { return error_; }
    void close() { socket_.abort(); }

    // The authentication string for a Hello's salt and challenge.
    static QString auth_string(const QString& password, const QString& salt,
                               const QString& challenge);

private:
    bool send_text(const QByteArray& payload);
    std::optional<QJsonObject> read_message(int timeout_ms);
    bool read_exact(QByteArray& out, qint64 n, int timeout_ms);
    bool fail(const QString& why);

    QTcpSocket socket_;
    QByteArray buffer_;
    QString error_;
    int next_id_ = 1;
};

} // namespace vesk::test
