#pragma once

#include "proxy/RelaySnapshot.h"

#include <QString>

// What the game relay asks of the rest of the program. The relay's thread never calls these
// itself: each call is queued to the main thread, where the receiver lives.
class RelayEvents {
  public:
    virtual ~RelayEvents() = default;

    // Sends one team message (code byte + text) to every link and IRC relay member.
    virtual void RelayTeamCommand(quint8 code, const QString& text) = 0;
    // Shows a team line that the relay has already put into the game: chat log, speech (when
    // spoken), IRC echo, attention.
    virtual void RelayTeamText(const QString& line, bool spoken) = 0;
    // A notice of the program's own, for the chat log only.
    virtual void RelayNotice(const QString& line) = 0;
    virtual void RelayMircCommand(const QString& line) = 0;
    virtual void RelayCounter(const QString& url) = 0;
    virtual void RelayStatusText(const QString& text) = 0;
    virtual void RelayGameStateChanged(const RelayGameState& state) = 0;
    // A datagram was larger than the relay takes (from the game client, or from the server).
    virtual void RelayOversizedDatagram(bool fromClient) = 0;
};
