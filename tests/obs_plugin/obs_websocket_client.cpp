/*
 * Speaks obs-websocket over a plain QTcpSocket with blocking waits. connect_to does the HTTP
 * upgrade, reads the Hello, answers with Identify (adding the authentication string only when
 * Hello asks for one) and waits for Identified. request then sends one request and reads messages
 * until the response carrying its id arrives. send_text builds masked text frames, and
 * read_message joins frames into one JSON object, answering pings on the way. read_exact draws
 * bytes from buffer_, which keeps whatever the socket delivered beyond what was consumed, so bytes
 * that arrive together with the handshake are not lost; each failure records its reason in error_
 * through fail().
 */
#include "tests/obs_plugin/obs_websocket_client.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QRandomGenerator>

namespace vesk::test {

namespace {

// Message op codes used here; request() skips any message whose op is not OpResponse.
enum OpCode { OpHello = 0, OpIdentify = 1, OpIdentified = 2, OpRequest = 6, OpResponse = 7 };

QByteArray sha256_base64(const QByteArray& in)
{
    return QCryptographicHash::hash(in, QCryptographicHash::Sha256).toBase64();
}

} // namespace

// Two rounds of SHA-256 with base64: password+salt gives the secret, then the secret's base64 text
// (not its raw digest) plus the challenge is hashed again.
QString ObsWebSocketClient::auth_string(const QString& password, const QString& salt,
                                        const QString& challenge)
{
    const QByteArray secret = sha256_base64(password.toUtf8() + salt.toUtf8());
    return QString::fromLatin1(sha256_base64(secret + challenge.toUtf8()));
}

// Always false, so callers can write `return fail(...)`; a later failure overwrites the earlier
// reason.
bool ObsWebSocketClient::fail(const QString& why)
{
    error_ = why;
    return false;
}

// Fills buffer_ until it holds n bytes, hands out exactly n and keeps the rest for the next call,
// so a frame split over several TCP reads, or two frames in one read, both work. It waits only
// when the socket has nothing pending, and the wait is clamped to at least 1 ms so it stays
// bounded.
bool ObsWebSocketClient::read_exact(QByteArray& out, qint64 n, int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    while (buffer_.size() < n) {
        if (socket_.bytesAvailable() == 0 &&
            !socket_.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))))
            return fail(QStringLiteral("read timed out or connection closed"));
        buffer_ += socket_.readAll();
        // Data can keep arriving past the deadline; the call fails only when time is up and the
        // count is still short.
        if (deadline.hasExpired() && buffer_.size() < n)
            return fail(QStringLiteral("read timed out"));
    }
    // With n = 0 the loop never runs and an empty array comes back without touching the socket.
    out = buffer_.left(static_cast<int>(n));
    buffer_.remove(0, static_cast<int>(n));
    return true;
}

// One unfragmented text frame: 0x81 is FIN plus opcode 1, and the length takes 7 bits below 126,
// 126 plus 16 bits below 65536, else 127 plus 64 bits, all big-endian with the mask bit 0x80 set.
// For example, a 300-byte payload starts 0x81, 0xFE, 0x01, 0x2C, then the four mask bytes.
bool ObsWebSocketClient::send_text(const QByteArray& payload)
{
    QByteArray frame;
    frame.append(char(0x81)); // FIN, text
    const quint64 len = static_cast<quint64>(payload.size());
    if (len < 126) {
        frame.append(char(0x80 | len));
    } else if (len < 65536) {
        frame.append(char(0x80 | 126));
        frame.append(char(len >> 8)).append(char(len & 0xff));
    } else {
        frame.append(char(0x80 | 127));
        for (int i = 7; i >= 0; --i)
            frame.append(char((len >> (8 * i)) & 0xff));
    }
    // Client frames are masked.
    char mask[4];
    for (char& m : mask)
        m = static_cast<char>(QRandomGenerator::global()->bounded(256));
    frame.append(mask, 4);
    for (quint64 i = 0; i < len; ++i)
        frame.append(payload[static_cast<int>(i)] ^ mask[i % 4]);
    // Blocks up to 5 s for the bytes to leave; a short write and a timeout both count as failure.
    if (socket_.write(frame) != frame.size() || !socket_.waitForBytesWritten(5000))
        return fail(QStringLiteral("write failed"));
    return true;
}

// Reads frames until one has FIN set, joining continuation payloads into a single message, then
// parses that message as a JSON object.
std::optional<QJsonObject> ObsWebSocketClient::read_message(int timeout_ms)
{
    QDeadlineTimer deadline(timeout_ms);
    QByteArray message;
    for (;;) {
        const int left = static_cast<int>(qMax<qint64>(1, deadline.remainingTime()));
        QByteArray head;
        if (!read_exact(head, 2, left))
            return std::nullopt;
        // Byte 0 holds FIN in bit 7 and the opcode in the low nibble; byte 1 holds a 7-bit length,
        // where 126 or 127 means a 16- or 64-bit length follows.
        const bool fin = head[0] & 0x80;
        const int opcode = head[0] & 0x0f;
        quint64 len = head[1] & 0x7f;
        QByteArray ext;
        if (len == 126) {
            if (!read_exact(ext, 2, left))
                return std::nullopt;
            len = (quint64(quint8(ext[0])) << 8) | quint8(ext[1]);
        } else if (len == 127) {
            if (!read_exact(ext, 8, left))
                return std::nullopt;
            len = 0;
            for (int i = 0; i < 8; ++i)
                len = (len << 8) | quint8(ext[i]);
        }
        QByteArray payload;
        if (!read_exact(payload, static_cast<qint64>(len), left))
            return std::nullopt;
        // A close frame's payload starts with a 2-byte status code, so the reason text begins at
        // offset 2.
        if (opcode == 0x8) {
            fail(QStringLiteral("server closed the connection: ") +
                 QString::fromUtf8(payload.mid(2)));
            return std::nullopt;
        }
        if (opcode == 0x9) { // ping: answer with a masked pong
            QByteArray pong;
            pong.append(char(0x8A)).append(char(0x80 | payload.size())).append("\0\0\0\0", 4);
            pong += payload;
            // The pong is written without waiting, and the loop goes on to read the next frame.
            socket_.write(pong);
            continue;
        }
        // Pongs the client never asked for are dropped.
        if (opcode == 0xA)
            continue;
        message += payload;
        if (fin)
            break;
    }
    // Valid JSON that is not an object, such as an array, is rejected as well.
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(message, &err);
    if (!doc.isObject()) {
        fail(QStringLiteral("not a JSON object: ") + err.errorString());
        return std::nullopt;
    }
    return doc.object();
}

bool ObsWebSocketClient::connect_to(quint16 port, const QString& password, int timeout_ms)
{
    // The old connection and any leftover bytes are dropped, so a client can connect again after a
    // failed attempt.
    socket_.abort();
    buffer_.clear();
    socket_.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket_.waitForConnected(timeout_ms))
        return fail(QStringLiteral("connect: ") + socket_.errorString());

    // The key is 16 random bytes in base64; of the server's answer, only the 101 status line is
    // checked.
    QByteArray key(16, '\0');
    for (char& c : key)
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    const QByteArray handshake = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                                 "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Key: " +
                                 key.toBase64() +
                                 "\r\nSec-WebSocket-Version: 13\r\n"
                                 "Sec-WebSocket-Protocol: obswebsocket.json\r\n\r\n";
    socket_.write(handshake);
    QDeadlineTimer deadline(timeout_ms);
    // Reads until the blank line that ends the HTTP headers; anything after it may already be the
    // Hello frame, so it stays in buffer_ for read_message.
    while (!buffer_.contains("\r\n\r\n")) {
        if (!socket_.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))))
            return fail(QStringLiteral("no handshake answer"));
        buffer_ += socket_.readAll();
    }
    const int end = buffer_.indexOf("\r\n\r\n") + 4;
    const QByteArray answer = buffer_.left(end);
    buffer_.remove(0, end);
    if (!answer.startsWith("HTTP/1.1 101"))
        return fail(QStringLiteral("handshake refused: ") + QString::fromUtf8(answer));

    const auto hello = read_message(timeout_ms);
    if (!hello || hello->value(QStringLiteral("op")).toInt() != OpHello)
        return fail(QStringLiteral("no Hello: ") + error_);
    const QJsonObject auth = hello->value(QStringLiteral("d"))
                                 .toObject()
                                 .value(QStringLiteral("authentication"))
                                 .toObject();
    // eventSubscriptions 0 asks for no events.
    QJsonObject identify{{QStringLiteral("rpcVersion"), 1},
                         {QStringLiteral("eventSubscriptions"), 0}};
    if (!auth.isEmpty())
        identify.insert(QStringLiteral("authentication"),
                        auth_string(password, auth.value(QStringLiteral("salt")).toString(),
                                    auth.value(QStringLiteral("challenge")).toString()));
    const QJsonObject msg{{QStringLiteral("op"), OpIdentify}, {QStringLiteral("d"), identify}};
    if (!send_text(QJsonDocument(msg).toJson(QJsonDocument::Compact)))
        return false;
    const auto identified = read_message(timeout_ms);
    if (!identified || identified->value(QStringLiteral("op")).toInt() != OpIdentified)
        return fail(QStringLiteral("not identified: ") + error_);
    return true;
}

std::optional<QJsonObject> ObsWebSocketClient::request(const QString& type, const QJsonObject& data,
                                                       int timeout_ms)
{
    // Ids come from a per-client counter, so a late reply to an earlier request that timed out
    // carries another id and is skipped.
    const QString id = QString::number(next_id_++);
    QJsonObject d{{QStringLiteral("requestType"), type}, {QStringLiteral("requestId"), id}};
    if (!data.isEmpty())
        d.insert(QStringLiteral("requestData"), data);
    const QJsonObject msg{{QStringLiteral("op"), OpRequest}, {QStringLiteral("d"), d}};
    if (!send_text(QJsonDocument(msg).toJson(QJsonDocument::Compact)))
        return std::nullopt;
    // A single deadline covers every skipped message; each read gets only the time that is left.
    QDeadlineTimer deadline(timeout_ms);
    for (;;) {
        const auto reply =
            read_message(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        if (!reply)
            return std::nullopt;
        if (reply->value(QStringLiteral("op")).toInt() != OpResponse)
            continue; // an event
        const QJsonObject rd = reply->value(QStringLiteral("d")).toObject();
        if (rd.value(QStringLiteral("requestId")).toString() != id)
            continue;
        const QJsonObject status = rd.value(QStringLiteral("requestStatus")).toObject();
        // A false result ends the call with the code and comment in error_; a response without
        // responseData gives an empty object.
        if (!status.value(QStringLiteral("result")).toBool()) {
            error_ = type + QStringLiteral(" failed: ") +
                     QString::number(status.value(QStringLiteral("code")).toInt()) +
                     QLatin1Char(' ') + status.value(QStringLiteral("comment")).toString();
            return std::nullopt;
        }
        return rd.value(QStringLiteral("responseData")).toObject();
    }
}

} // namespace vesk::test
