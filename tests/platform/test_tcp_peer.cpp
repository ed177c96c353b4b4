/*
 * Checks how the user behind a TCP caller is found. socket_owner_in_proc_table is given hand-built
 * tables in the kernel's text layout for its TCP socket list. It must return the uid of the one
 * socket whose local end is the caller and whose remote end is our server. tcp_peer_is_same_user
 * is run against a real loopback connection that this process makes to itself. The helpers below
 * print ends and lines the way the kernel does, so the tables follow this machine's byte order
 * just as the kernel's own table does.
 */
#include "platform/tcp_peer.h"
#include "tests/support/test_env.h"

#include <QTest>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using vesk::platform::TcpEnd;

namespace {

TcpEnd loopback(quint16 port)
{
    // The four address bytes are given in network order, as they would sit in a sockaddr.
    return TcpEnd{QByteArray("\x7f\x00\x00\x01", 4), port};
}

TcpEnd mapped_loopback(quint16 port)
{
    // An IPv6 address of ten zero bytes, then two 0xff bytes, then the IPv4 loopback bytes. This
    // is the form an IPv6 socket shows when it talks to an IPv4 address.
    return TcpEnd{QByteArray(10, '\0') + QByteArray("\xff\xff\x7f\x00\x00\x01", 6), port};
}

// An end as the kernel prints it: each 32-bit word of the address as a number in this
// machine's byte order, then the port.
QByteArray proc_end(const TcpEnd& end)
{
    QByteArray text;
    // A 4-byte address gives one word and a 16-byte one gives four. On a little-endian machine the
    // bytes 7f 00 00 01 print as 0100007F.
    for (int at = 0; at < end.address.size(); at += 4) {
        quint32 word = 0;
        std::memcpy(&word, end.address.constData() + at, 4);
        text += QByteArray::number(word, 16).rightJustified(8, '0').toUpper();
    }
    // The port is printed in plain hex, so 36001 becomes 8CA1.
    return text + ':' + QByteArray::number(end.port, 16).rightJustified(4, '0').toUpper();
}

QByteArray proc_line(int slot, const TcpEnd& own, const TcpEnd& remote, const char* state, int uid,
                     int inode)
{
    // The state codes follow the kernel's numbering: 0A is listening, 01 is established and 06 is
    // TIME_WAIT. The uid is right-justified to width 5, matching the heading's columns.
    return QByteArray::number(slot).rightJustified(4, ' ') + ": " + proc_end(own) + ' ' +
           proc_end(remote) + ' ' + state + " 00000000:00000000 00:00000000 00000000 " +
           QByteArray::number(uid).rightJustified(5) + "        0 " + QByteArray::number(inode) +
           " 1 0000000000000000 20 4 30 10 -1\n";
}

const QByteArray kHeading = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                            "retrnsmt   uid  timeout inode\n";

} // namespace

class TestTcpPeer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Our server at 127.0.0.1:36001, the caller at 54258.
    void owner_of_the_callers_socket_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<int>("owner"); // -1: none found
        const TcpEnd server = loopback(36001), caller = loopback(54258);
        // The listening socket has a zero remote end, so it must never match the caller.
        const QByteArray listening = proc_line(0, server, loopback(0), "0A", 0, 21881);
        // The server's side of the accepted connection is owned by uid 0 (root). Matching it would
        // wrongly report root as the caller.
        const QByteArray ours = proc_line(1, server, caller, "01", 0, 31337);
        // Only the socket whose local end is the caller and whose remote end is the server counts,
        // so uid 1000 is expected.
        QTest::newRow("IPv4 caller of uid 1000")
            << kHeading + listening + ours + proc_line(2, caller, server, "01", 1000, 31338)
            << 1000;
        QTest::newRow("IPv6 socket calling the IPv4 address")
            << kHeading +
                   proc_line(0, mapped_loopback(54258), mapped_loopback(36001), "01", 65534, 40001)
            << 65534;
        // Here the only line holding both ends has them reversed (server as local, caller as
        // remote), so no owner is found.
        QTest::newRow("only our own end: nobody is taken for the caller")
            << kHeading + listening + ours << -1;
        // The TIME_WAIT line has the right ends but carries uid 0 and inode 0, and it must not be
        // reported.
        QTest::newRow("closed, in TIME_WAIT: no owner left")
            << kHeading + ours + proc_line(2, caller, server, "06", 0, 0) << -1;
        // The caller's port alone is not enough: the remote end must also be the server.
        QTest::newRow("another connection of the caller's port")
            << kHeading + proc_line(2, caller, loopback(80), "01", 1000, 5) << -1;
    }
    void owner_of_the_callers_socket()
    {
        QFETCH(QByteArray, table);
        QFETCH(int, owner);
        const std::optional<quint32> found =
            vesk::platform::socket_owner_in_proc_table(table, loopback(36001), loopback(54258));
        // An empty result maps to -1, so both outcomes compare through one int column.
        QCOMPARE(found ? int(*found) : -1, owner);
    }

    // A connection this process makes to itself comes from its own user.
    void own_connection_is_the_same_user()
    {
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        // Port 0 lets the kernel choose a free port, which getsockname then reads back into at.
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof at;
        QVERIFY(::bind(server, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0);
        QVERIFY(::listen(server, 1) == 0);
        QVERIFY(::getsockname(server, reinterpret_cast<sockaddr*>(&at), &length) == 0);
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(::connect(client, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0);
        sockaddr_in from{};
        length = sizeof from;
        // accept fills from with the client's address, which gives the caller's port.
        const int accepted = ::accept(server, reinterpret_cast<sockaddr*>(&from), &length);
        QVERIFY(accepted >= 0);
        const bool same = vesk::platform::tcp_peer_is_same_user(loopback(ntohs(at.sin_port)),
                                                                loopback(ntohs(from.sin_port)));
        // The peer's port with our own end swapped in names no socket.
        const bool swapped = vesk::platform::tcp_peer_is_same_user(
            loopback(ntohs(from.sin_port)), loopback(quint16(ntohs(from.sin_port) + 1)));
        ::close(accepted);
        ::close(client);
        ::close(server);
        // The checks run only after all three sockets are closed, so a failing check still leaves
        // no descriptor open.
        QVERIFY(same);
        QVERIFY(!swapped);
    }
};

VESK_TEST_MAIN(TestTcpPeer)
#include "test_tcp_peer.moc"
