#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QtGlobal>

#include <optional>

// Tells whether a UDP port of this machine belongs to a socket of this program's user, from the
// kernel's socket tables (/proc/net/udp and udp6). Other users of the machine may send to the
// relay's loopback port too; their datagrams must count for nothing. Answers are kept for a
// while per port, and the tables are read at most a few dozen times a second, so a program
// that sends from ever new ports cannot make the relay read them for every datagram.
class UdpPortOwner {
  public:
    // uid: the user whose sockets count as own; the tables' folder can be changed for tests.
    explicit UdpPortOwner(uint uid, const char* tableFolder = "/proc/net");

    // True when a socket of the user holds that local address (host byte order) and port.
    bool IsOwn(quint32 address, quint16 port);

    // The user of the socket bound to that address and port in one table's text, or nothing.
    // A socket bound to the wildcard address holds the port on every address; an IPv6 table
    // also lists dual-stack sockets and IPv4-mapped addresses.
    static std::optional<uint> OwnerInTable(QByteArrayView table, quint32 address, quint16 port);

  private:
    struct Answer {
        bool own;
        qint64 expiresMs;
    };
    std::optional<uint> lookUp(quint32 address, quint16 port) const;

    uint m_uid;
    QByteArray m_folder;
    QHash<quint64, Answer> m_answers; // by address and port
    qint64 m_budgetStartMs = 0;
    int m_lookUps = 0;
};
