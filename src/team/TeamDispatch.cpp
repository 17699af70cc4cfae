#include "team/TeamDispatch.h"

#include "app/CTeamProxyApp.h"
#include "platform/TickCount.h"
#include "platform/Win1252.h"
#include "team/ServerText.h"
#include "team/TeamCodes.h"
#include "team/TeamContext.h"
#include "team/TeamHost.h"
#include "team/TeamLink.h"
#include "team/TeamMessage.h"

namespace team {

namespace {

void showQuietly(TeamContext& ctx, const QString& line, bool fromTeammate = false) {
    const int tts = ctx.app.m_bTTS;
    ctx.app.m_bTTS = 0;
    if (fromTeammate)
        ctx.host.ShowTeammateText(line);
    else
        ctx.host.ShowTeamText(line);
    ctx.app.m_bTTS = tts;
}

// The IRC script sends the message to that teammate once their copies of the script have proved
// the password to each other; the password itself never goes to IRC.
QString ircCommand(const QString& nick, const QByteArray& message) {
    return QStringLiteral("/vx.teamcmd ") + nick + u' ' + win1252::toUnicode(message);
}

// True when the relay entry is a teammate this copy is also linked with: its identity names
// one of the identified links.
bool reachedByLink(TeamContext& ctx, const QString& nick) {
    const QString identity = ctx.host.IrcRelayIdentity(nick);
    if (identity.isEmpty())
        return false;
    const QList<TeamLink*> links = ctx.host.TeamLinks();
    for (const TeamLink* link : links) {
        if (link->IsIdentified() &&
            LinkIdentity(link->m_strPeerNick, link->m_strPeerAddr, link->m_nPeerPort) == identity)
            return true;
    }
    return false;
}

void onHello(TeamContext& ctx, TeamLink& link, const QString& payload) {
    if (!link.IsIdentified()) {
        const HelloIdentity id = ParseHello(payload);
        if (!PasswordMatches(id.password, ctx.app.m_strPassword) || id.nick.isEmpty()) {
            // Whoever connects may send this: it is noted in this window only, never spoken,
            // printed in the game or echoed to IRC. The nick was never listed, and an entry of
            // that name belongs to someone else.
            ctx.host.WrongPassword(&link, id.nick);
            return;
        }
        const TeamHost::Admission admission = ctx.host.AdmitLink(&link, id.nick);
        if (admission == TeamHost::Admission::Refused)
            return;
        link.m_strPeerNick = id.nick;
        link.m_strPeerPassword = id.password;
        link.m_strPeerAddr = id.address;
        link.m_nPeerPort = id.port;
        if (admission == TeamHost::Admission::New)
            ctx.host.AddTeamEntry(id.nick);
        SendHello(ctx, link);
        if (admission == TeamHost::Admission::New)
            ctx.host.ShowTeamText(QStringLiteral("(") + id.nick + QStringLiteral(" joined)"));
        return;
    }
    const QString nick = payload.section(u',', 0, 0);
    // A nickless hello would leave an empty entry behind and make the link anonymous again.
    if (nick.isEmpty() || nick == link.m_strPeerNick)
        return;
    const QString old = link.m_strPeerNick;
    ctx.host.RemoveTeamEntry(old);
    link.m_strPeerNick = nick;
    ctx.host.AddTeamEntry(nick);
    ctx.host.ShowTeamText(QStringLiteral("(") + old + QStringLiteral(" changed nick to ") + nick +
                          u')');
}

void onPong(TeamContext& ctx, const TeamLink& link, const QString& payload) {
    QList<PingRecord>& pings = ctx.pendingPings;
    for (qsizetype i = 0; i < pings.size();) {
        if (pings[i].socket != &link) {
            ++i;
            continue;
        }
        const quint32 elapsed = TickCount() - pings[i].tick;
        ctx.host.ShowTeamText(payload + QStringLiteral("'s ping reply: ") +
                              QString::number(elapsed) + QStringLiteral(" ms"));
        pings.removeAt(i);
    }
}

void answerGetServer(TeamContext& ctx, TeamLink& link, const QString& payload) {
    const CTeamProxyApp& app = ctx.app;
    if (!app.m_strGameServerAddr.isEmpty())
        SendToLink(link, TC_POST,
                   app.m_strNick + u' ' +
                       FormatServerText(app.m_strGameServerAddr, app.m_nGameServerPort));
    else
        SendToLink(link, TC_TEXT,
                   QStringLiteral("(") + app.m_strNick + QStringLiteral(" is not playing)"));
    ctx.host.ShowTeamText(QStringLiteral("(") + payload + QStringLiteral(" requested server)"));
}

} // namespace

void DispatchTeamMessage(TeamContext& ctx, TeamLink& link, quint8 code, QByteArrayView bytes) {
    if (!ctx.host.IsLinked(&link))
        return;
    const QString payload = win1252::toUnicode(bytes);
    // Nothing but a hello is taken from a link that has not passed the password test. The link
    // stays: a Windows copy that accepted it sends team lines to every link from the start, and
    // its hello follows.
    if (!link.IsIdentified() && code != TC_HELLO)
        return;
    switch (code) {
    case 9:
    case 10:
    case TC_SOUND:
        ctx.host.PlaySoundCue(payload);
        return;
    case TC_GAMECHAT:
    case TC_TEXT:
        if (ctx.host.FirstCopy(false, code, payload))
            ctx.host.ShowTeammateText(payload);
        return;
    case TC_QUIETTEXT:
        showQuietly(ctx, payload, true);
        return;
    case TC_HELLO:
        onHello(ctx, link, payload);
        return;
    case TC_QUIT:
        ctx.host.ShowTeamText(QStringLiteral("(") + payload + QStringLiteral(" quit)"));
        ctx.host.ForgetLink(&link);
        return;
    case TC_DROP:
        ctx.host.ShowTeamText(QStringLiteral("(") + payload + QStringLiteral(" dropped)"));
        ctx.host.ForgetLink(&link);
        return;
    case TC_PING:
        SendToLink(link, TC_PONG, ctx.host.NickText());
        return;
    case TC_PONG:
        onPong(ctx, link, payload);
        return;
    case TC_POST:
        if (ctx.host.FirstCopy(false, code, payload))
            TakeOverPost(ctx, payload);
        return;
    case TC_GETSERVER:
        answerGetServer(ctx, link, payload);
        return;
    default:
        ctx.host.ShowTeamText(QStringLiteral("(") + payload +
                              QStringLiteral(" sent bad command - Dropping)"));
        ctx.host.ForgetLink(&link);
        return;
    }
}

void SendTeamCommand(TeamContext& ctx, quint8 code, const QString& text) {
    const QByteArray message = FormTeamMessage(code, text);
    SendToLinks(ctx, message, [](const TeamLink& link) { return link.IsIdentified(); });
    // A teammate on a link already has the message: through IRC as well, it would show twice.
    const QStringList relay = ctx.host.IrcRelayEntries();
    for (const QString& nick : relay) {
        if (!reachedByLink(ctx, nick))
            ctx.host.SendMircCommand(ircCommand(nick, message));
    }
    if (code != TC_HELLO)
        return;
    // A new nick: every teammate on IRC, linked or not, learns the identity it now goes by,
    // so that it can still tell which of its links is this copy.
    const QByteArray identity = FormTeamMessage(
        TC_IDENTITY, LinkIdentity(ctx.app.m_strNick, ctx.app.m_strMyAddr, ctx.app.m_nMyPort));
    for (const QString& nick : relay)
        ctx.host.SendMircCommand(ircCommand(nick, identity));
}

void SendToLinks(TeamContext& ctx, QByteArrayView message,
                 const std::function<bool(const TeamLink&)>& wanted) {
    // A failed send removes its link from the list: walk a copy and skip links that left.
    const QList<TeamLink*> links = ctx.host.TeamLinks();
    for (TeamLink* link : links) {
        if (ctx.host.IsLinked(link) && wanted(*link))
            link->Send(message);
    }
}

void SendToLink(TeamLink& link, quint8 code, const QString& text) {
    link.Send(FormTeamMessage(code, text));
}

void SendHello(TeamContext& ctx, TeamLink& link) {
    // Takes over what the window's controls hold now.
    ctx.app.BuildIdentity();
    link.Send(FormHello(ctx.app.m_strNick, ctx.app.m_strPassword, ctx.app.m_strMyAddr,
                        ctx.app.m_nMyPort));
}

void GetServer(TeamContext& ctx, const QString& nick) {
    const QByteArray request = FormTeamMessage(TC_GETSERVER, ctx.app.m_strNick);
    SendToLinks(ctx, request, [&nick](const TeamLink& link) {
        return link.IsIdentified() && link.m_strPeerNick == nick;
    });
}

void RequestServer(TeamContext& ctx, const QString& nick) {
    const QByteArray request = FormTeamMessage(TC_GETSERVER, ctx.app.m_strNick);
    SendToLinks(ctx, request, [&nick](const TeamLink& link) {
        return link.IsIdentified() && (nick.isEmpty() || link.m_strPeerNick == nick);
    });
}

void DropTeammate(TeamContext& ctx, const QString& nick) {
    const QByteArray drop = FormTeamMessage(TC_DROP, ctx.app.m_strNick);
    const QList<TeamLink*> links = ctx.host.TeamLinks();
    for (TeamLink* link : links) {
        if (!ctx.host.IsLinked(link) || !link->IsIdentified() || link->m_strPeerNick != nick)
            continue;
        link->Send(drop);
        if (ctx.host.IsLinked(link))
            ctx.host.ForgetLink(link);
        showQuietly(ctx, QStringLiteral("(Dropped ") + nick + u')');
    }
}

void TakeOverPost(TeamContext& ctx, const QString& payload) {
    const qsizetype blank = payload.indexOf(u' ');
    const QString nick = blank >= 0 ? payload.left(blank) : payload;
    const QString server = blank >= 0 ? payload.mid(blank + 1) : QString();
    ctx.host.ShowTeamText(QStringLiteral("(") + nick + QStringLiteral(" posted server)"));
    ctx.host.TakeServerText(server);
}

} // namespace team
