#pragma once
// Who is at the other end of a TCP connection on this machine. A server on the loopback
// interface is open to every local account; the owner of the connecting socket tells a
// program of the same user from one of another account.

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace vesk::platform {

// One end of a TCP connection: an IPv4 address (4 bytes) or an IPv6 address (16 bytes)
// in network byte order, and a port. An IPv4 address and its IPv4-mapped IPv6 form
// name the same end.
struct TcpEnd
{
    QByteArray address;
    quint16 port = 0;
};

// Whether the socket at `peer`, connected to our `local` end, belongs to a program of
// the user this process runs as. False when the peer's socket cannot be found (it is
// on another machine, or already closed) or its owner cannot be told.
// Linux: the owner uid of the peer's socket in /proc/net/tcp and /proc/net/tcp6.
// Windows: the process owning the peer's end (GetExtendedTcpTable) and its user.
bool tcp_peer_is_same_user(const TcpEnd& local, const TcpEnd& peer);

// The owner uid of the socket whose own end is `peer` and whose remote end is `local`,
// in the text of /proc/net/tcp or /proc/net/tcp6; nothing when no live socket there
// matches (a socket in TIME_WAIT has no owner left).
std::optional<quint32> socket_owner_in_proc_table(const QByteArray& table, const TcpEnd& local,
                                                  const TcpEnd& peer);

} // namespace vesk::platform
