/*
 * Serves canned HTTP responses on a loopback port. The constructor listens on a port the system
 * picks, and each connection's readyRead goes to on_data. on_data buffers bytes until the blank
 * line after the headers, records the request in seen and answers with the response stored by set
 * for that path, or a 404. A response can stop after its headers or send its body slowly; apart
 * from a stalled one, the connection is closed once the body is out.
 */
#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for tests: answers each path with a canned
// response (or stalls after the headers) and records every request it sees.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace vesk::test {

struct FakeResponse
{
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool stall_after_headers = false; // send the headers, then nothing
    int drip_ms = 0;                  // send the body one byte per this many ms
};

struct SeenRequest
{
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers; // lower-case names
};

class FakeHttpServer : public QTcpServer
{
public:
    FakeHttpServer()
    {
        // Port 0 lets the system choose a free port; base() reads it back through serverPort().
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            // Drains every pending connection, since one newConnection signal can stand for
            // several.
            while (QTcpSocket* s = nextPendingConnection())
                connect(s, &QTcpSocket::readyRead, this, [this, s] { on_data(s); });
        });
    }

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }
    void set(const QByteArray& path, FakeResponse r) { responses_[path] = std::move(r); }
    QList<SeenRequest> seen;

private:
    void on_data(QTcpSocket* s)
    {
        // Buffered per socket because a request's headers may arrive across several reads.
        QByteArray& buf = pending_[s];
        buf += s->readAll();
        const int end = buf.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buf.left(end).split('\n');
        // Any bytes after the blank line (a request body) are dropped along with the rest of the
        // buffer.
        buf.clear();
        SeenRequest req;
        // "GET /a?b=1 HTTP/1.1" splits into method "GET" and path "/a?b=1"; the query stays part
        // of the path used for lookup.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        req.method = first.value(0);
        req.path = first.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            // A colon at index 0 or none at all skips the line; trimmed() also removes the '\r'
            // left by splitting on '\n'.
            if (colon > 0)
                req.headers[lines[i].left(colon).trimmed().toLower()] =
                    lines[i].mid(colon + 1).trimmed();
        }
        seen << req;
        const FakeResponse r =
            responses_.value(req.path, FakeResponse{404, "not found", {}, false});
        QByteArray out = "HTTP/1.1 " + QByteArray::number(r.status) + " X\r\n";
        for (const auto& h : r.headers)
            out += h.first + ": " + h.second + "\r\n";
        // The length always counts the whole body, even when stalling or dripping, so the client
        // keeps waiting for the remaining bytes.
        out += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
        out += "Content-Type: application/json\r\nConnection: close\r\n\r\n";
        s->write(out);
        if (r.stall_after_headers)
            return;
        if (r.drip_ms > 0) {
            auto* drip = new QTimer(s);
            // The shared counter survives between timer calls, since the lambda's captures are
            // const copies.
            auto sent = std::make_shared<int>(0);
            // The timer is a child of the socket, so it goes away with the socket; once all bytes
            // are sent it stops and the connection closes.
            connect(drip, &QTimer::timeout, s, [s, drip, sent, body = r.body] {
                if (*sent >= body.size()) {
                    drip->stop();
                    s->disconnectFromHost();
                    return;
                }
                s->write(body.mid((*sent)++, 1));
            });
            drip->start(r.drip_ms);
            return;
        }
        s->write(r.body);
        s->disconnectFromHost();
    }

    QMap<QByteArray, FakeResponse> responses_;
    QMap<QTcpSocket*, QByteArray> pending_;
};

} // namespace vesk::test
