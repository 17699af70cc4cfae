#pragma once

#include <QHostAddress>
#include <QtGlobal>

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

    bool isNull() const { return *this == Ipv4Endpoint{}; }
    bool operator==(const Ipv4Endpoint&) const = default;
};
