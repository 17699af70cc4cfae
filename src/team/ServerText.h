#pragma once

#include <QString>

#include <optional>

// A game server as the main window keeps it: dotted host text and UDP port.
struct ServerAddress {
    QString host;
    unsigned port = 0;
};

// What ResolveServerText looks up: the host part (name or dotted text) and the port.
struct HostAndPort {
    QString host;
    unsigned port = 0;
};

// The game's standard server port, used when the text gives none.
inline constexpr unsigned kDefaultServerPort = 27910;

// Finds a dotted IPv4 address in free text (a chat line, a posted server, a server-list line)
// without any name lookup. Nothing when neither the first nor the third token has the dotted
// shape.
std::optional<ServerAddress> ParseServerText(const QString& text);

// Splits the text of the Server edit into the host part to look up and the port.
HostAndPort SplitResolveText(const QString& text);

// The server text "host:port". The host may be anything a user or a teammate typed, so it is
// joined, never used as a format.
QString FormatServerText(const QString& host, qint64 port);
