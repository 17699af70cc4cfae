#pragma once

#include "proxy/GamePacket.h"
#include "proxy/GameStateFollower.h"
#include "proxy/LocationList.h"
#include "team/TeamStatus.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

struct ProxyContext;

// What team lines report of the player: the state followed through the server's stream and the
// named places of the map being played.
struct TeamReports {
    GameStateFollower gameState;
    LocationList locations;
    // The map and location the status text last showed, so that it is set only when they
    // change.
    bool statusShown = false;
    QByteArray statusMap;
    QByteArray statusLocation;
    // The teammates as the rest of the program last told them, for "p:team".
    QList<TeammateStatus> teammates;
    // "p:team auto": every so many milliseconds while in game (0: off), next at this TickCount.
    quint32 teamPrintInterval = 0;
    quint32 teamPrintNext = 0;
};

// Follows one sequenced server datagram that ReadServerMessages accepted (its messages and
// frames): the player's state, the
// map's locations when the map changes, and the status text while in game.
void FollowGameState(ProxyContext& ctx, QByteArrayView datagram, const MessageSpans& messages,
                     const FrameReads& frames);
// Forgets the game's state: a new connection, a launch, a disconnect.
void ResetGameState(ProxyContext& ctx);

// A team line's text with the player's state filled in: %h health, %a armour, %w the weapon in
// hand, %W its ammunition, %l the nearest location, %d the location of the last death, %% a
// percent sign. Unknown values read "unknown"; any other %x stays as typed.
QString ExpandTeamMacros(const ProxyContext& ctx, const QString& text);

// The weapon's usual name for a view model path ("models/weapons/v_rail/tris.md2" gives
// "Railgun"); a model that is no known weapon by its folder name; empty for an empty path.
QByteArray WeaponName(QByteArrayView model);

// The player's state as teammates see it (TC_STATE).
TeamStatus PlayerTeamStatus(const ProxyContext& ctx);

// The proxy command "p:team", with the text after "team": prints every teammate's state in the
// game console, or with "auto N" every N seconds while in game (0 stops).
void RunTeamCommand(ProxyContext& ctx, const QByteArray& arguments);

// The proxy command "p:loc", with the text after "loc": shows the position and nearest location,
// or adds, deletes or saves locations; answered in the game console.
void RunLocationCommand(ProxyContext& ctx, const QByteArray& arguments);
