#include "platform/tcp_peer.h"

#include <QFile>
#include <QList>

#include <cstring>

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>
// clang-format on
#include <memory>
#include <vector>
#else
#include <unistd.h>
#endif

namespace vesk::platform {

namespace {

// An IPv4-mapped IPv6 address in its IPv4 form, so that both spellings compare equal.
QByteArray canonical(const QByteArray& address)
{
    static const char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, char(0xff), char(0xff)};
    if (address.size() == 16 && std::memcmp(address.constData(), kMapped, 12) == 0)
        return address.mid(12);
    return address;
}

bool same_end(const TcpEnd& a, const TcpEnd& b)
{
    return a.port == b.port && canonical(a.address) == canonical(b.address);
}

// "0100007F:1F90": the address as the kernel's 32-bit words, each printed as a number
// in this machine's byte order, then the port in hexadecimal.
std::optional<TcpEnd> parse_proc_end(const QByteArray& text)
{
    const int colon = text.indexOf(':');
    if (colon != 8 && colon != 32)
        return std::nullopt;
    TcpEnd end;
    for (int at = 0; at < colon; at += 8) {
        bool ok = false;
        const quint32 word = text.mid(at, 8).toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        end.address.append(reinterpret_cast<const char*>(&word), int(sizeof word));
    }
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok, 16);
    if (!ok || port > 0xffff)
        return std::nullopt;
    end.port = quint16(port);
    return end;
}

} // namespace

std::optional<quint32> socket_owner_in_proc_table(const QByteArray& table, const TcpEnd& local,
                                                  const TcpEnd& peer)
{
    // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout
    // inode ...", after a heading line.
    const QList<QByteArray> lines = table.split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 10)
            continue;
        const std::optional<TcpEnd> own = parse_proc_end(fields[1]);
        const std::optional<TcpEnd> remote = parse_proc_end(fields[2]);
        if (!own || !remote || !same_end(*own, peer) || !same_end(*remote, local))
            continue;
        // A closed connection waiting out TIME_WAIT shows uid 0 and inode 0: it has no
        // owner any more, and root must not be taken for it.
        if (fields[3] == "06" || fields[9] == "0")
            continue;
        bool ok = false;
        const quint32 uid = fields[7].toUInt(&ok);
        if (ok)
            return uid;
    }
    return std::nullopt;
}

#ifndef _WIN32

bool tcp_peer_is_same_user(const TcpEnd& local, const TcpEnd& peer)
{
    // An IPv4 client may connect from an IPv6 socket (as an IPv4-mapped address), so
    // both tables are looked through.
    for (const char* name : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        if (const std::optional<quint32> uid =
                socket_owner_in_proc_table(file.readAll(), local, peer))
            return *uid == quint32(::geteuid());
    }
    return false;
}

#else // _WIN32

namespace {

struct HandleCloser
{
    void operator()(HANDLE h) const
    {
        if (h)
            CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// GetExtendedTcpTable's rows for one address family, grown until they fit.
std::vector<char> tcp_table(ULONG family)
{
    std::vector<char> buffer;
    ULONG size = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const DWORD rc = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE,
                                             family, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
        if (rc == NO_ERROR)
            return buffer;
        if (rc != ERROR_INSUFFICIENT_BUFFER)
            return {};
        buffer.resize(size);
    }
    return {};
}

TcpEnd end_of(const void* address, int bytes, DWORD port)
{
    return TcpEnd{QByteArray(static_cast<const char*>(address), bytes),
                  quint16(ntohs(u_short(port)))};
}

// The process that owns the socket whose own end is `peer` and remote end is `local`.
std::optional<DWORD> owning_process(const TcpEnd& local, const TcpEnd& peer)
{
    const std::vector<char> v4 = tcp_table(AF_INET);
    if (!v4.empty()) {
        const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const MIB_TCPROW_OWNER_PID& row = table->table[i];
            if (same_end(end_of(&row.dwLocalAddr, 4, row.dwLocalPort), peer) &&
                same_end(end_of(&row.dwRemoteAddr, 4, row.dwRemotePort), local))
                return row.dwOwningPid;
        }
    }
    const std::vector<char> v6 = tcp_table(AF_INET6);
    if (!v6.empty()) {
        const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6.data());
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
            if (same_end(end_of(row.ucLocalAddr, 16, row.dwLocalPort), peer) &&
                same_end(end_of(row.ucRemoteAddr, 16, row.dwRemotePort), local))
                return row.dwOwningPid;
        }
    }
    return std::nullopt;
}

// The user SID of a process's token, as bytes.
QByteArray user_of(HANDLE process)
{
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw))
        return {};
    const Handle token(raw);
    DWORD size = 0;
    GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
    if (size == 0)
        return {};
    std::vector<char> buffer(size);
    if (!GetTokenInformation(raw, TokenUser, buffer.data(), size, &size))
        return {};
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    if (!IsValidSid(sid))
        return {};
    return QByteArray(static_cast<const char*>(sid), int(GetLengthSid(sid)));
}

} // namespace

bool tcp_peer_is_same_user(const TcpEnd& local, const TcpEnd& peer)
{
    const std::optional<DWORD> pid = owning_process(local, peer);
    if (!pid)
        return false;
    const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid));
    if (!process)
        return false; // another user's process is closed to us
    const QByteArray theirs = user_of(process.get());
    return !theirs.isEmpty() && theirs == user_of(GetCurrentProcess());
}

#endif

} // namespace vesk::platform
