#pragma once

#include <QHostAddress>
#include <QtGlobal>

#include <arpa/inet.h>
#include <netinet/in.h>

// An IPv4 address and port as the socket calls carry them, in host byte order. The relay
// handles one with every datagram, and unlike a QHostAddress it costs no allocation.
struct Ipv4Endpoint {
    quint32 address = 0;
    quint16 port = 0;

    // Null when the host is no IPv4 address.
    static Ipv4Endpoint From(const QHostAddress& host, quint16 port) {
        bool ipv4 = false;
        const quint32 address = host.toIPv4Address(&ipv4);
        return ipv4 ? Ipv4Endpoint{address, port} : Ipv4Endpoint{};
    }

    // As the socket calls take and give it.
    static Ipv4Endpoint From(const sockaddr_in& sa) {
        return {ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
    }
    sockaddr_in ToSockaddr() const {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(address);
        return sa;
    }

    bool isNull() const { return *this == Ipv4Endpoint{}; }
    bool operator==(const Ipv4Endpoint&) const = default;
};
