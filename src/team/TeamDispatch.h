#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

class TeamLink;
struct HelloIdentity;
struct TeamContext;

// The team messages of the links: what a copy does with one message received on a link, and
// every walk that writes to the links. Plain functions over a TeamContext, so tests and the fuzz
// target drive them without sockets or a window.
namespace team {

// Acts on one message read off a link: the code byte and the payload's Windows-1252 bytes.
void DispatchTeamMessage(TeamContext& ctx, TeamLink& link, quint8 code, QByteArrayView payload);

// The one place where a link becomes identified: its hello proved the password (or the link's
// key exchange did). Unless the teammate is linked already (the host decides), the nick joins
// the Team list, the hello is answered, a copy of this program is told what this one speaks,
// and the joined line is shown.
void IdentifyLink(TeamContext& ctx, TeamLink& link, const HelloIdentity& id);
// The one place where a wrong password ends a link: the host counts it and forgets the link.
void RefuseBadPassword(TeamContext& ctx, TeamLink& link, const QString& claimedNick);

// Sends code + text to the whole team: every identified link, then every IRC relay member. A
// hello goes to a sealed link without its password.
void SendTeamCommand(TeamContext& ctx, quint8 code, const QString& text);
// Writes one message to each live link that wanted accepts, in the order the links were made,
// in the text encoding each link takes.
void SendToLinks(TeamContext& ctx, quint8 code, const QString& text,
                 const std::function<bool(const TeamLink&)>& wanted);
// Writes one message to one link: UTF-8 once this copy told the peer it writes so, else
// Windows-1252.
void SendToLink(TeamLink& link, quint8 code, const QString& text);
// The identity line that opens a link and answers a first hello.
void SendHello(TeamContext& ctx, TeamLink& link);

// Get Server in the Team list: asks the identified links of that nick for the server they play
// on.
void GetServer(TeamContext& ctx, const QString& nick);
// "/w" in the chat line: asks every identified link, or only those of the nick given.
void RequestServer(TeamContext& ctx, const QString& nick);
// Drop in the Team list: tells the identified links of that nick, forgets them and says so
// quietly.
void DropTeammate(TeamContext& ctx, const QString& nick);
// A teammate's TC_POST (over a link or through IRC): "nick server"; the server text becomes the
// Server field.
void TakeOverPost(TeamContext& ctx, const QString& payload);

} // namespace team
