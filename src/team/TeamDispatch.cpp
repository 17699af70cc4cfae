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

// What this copy speaks beyond the team messages every copy knows.
constexpr char kFeatures[] = "state utf8";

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
        // A sealed link proved the password in its key exchange; its hello carries none.
        const bool proven = link.m_bSealed || PasswordMatches(id.password, ctx.app.m_strPassword);
        if (!proven || id.nick.isEmpty()) {
            RefuseBadPassword(ctx, link, id.nick);
            return;
        }
        IdentifyLink(ctx, link, id);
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

void onFeatures(TeamContext& ctx, TeamLink& link, QByteArrayView payload) {
    const QList<QByteArray> words = payload.toByteArray().split(' ');
    link.m_bSharesStatus = words.contains("state");
    link.m_bPeerUtf8 = words.contains("utf8");
    ctx.host.TeammateFeaturesKnown(link);
}

void onStatus(TeamContext& ctx, TeamLink& link, QByteArrayView payload) {
    // A state that cannot be read is ignored: a newer copy may send more than this one knows.
    std::optional<TeamStatus> status = DecodeTeamStatus(payload);
    if (!status)
        return;
    link.m_statusTick = TickCount();
    if (link.m_status == status)
        return;
    link.m_status = std::move(status);
    ctx.host.TeammateStatusChanged(link);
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

void IdentifyLink(TeamContext& ctx, TeamLink& link, const HelloIdentity& id) {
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
    if (link.m_bOurCopy) {
        SendToLink(link, TC_FEATURES, QString::fromLatin1(kFeatures));
        link.m_bOwnUtf8 = true;
    }
    if (admission == TeamHost::Admission::New)
        ctx.host.ShowTeamText(QStringLiteral("(") + id.nick + QStringLiteral(" joined)"));
}

void RefuseBadPassword(TeamContext& ctx, TeamLink& link, const QString& claimedNick) {
    // Whoever connects may cause this: it is noted in this window only, never spoken, printed
    // in the game or echoed to IRC, and counted with the other failures from that address.
    ctx.host.WrongPassword(&link, claimedNick);
}

void DispatchTeamMessage(TeamContext& ctx, TeamLink& link, quint8 code, QByteArrayView bytes) {
    if (!ctx.host.IsLinked(&link))
        return;
    // Hellos stay in Windows-1252 on every link: their password bytes are compared as such.
    const QString payload =
        link.m_bPeerUtf8 && code != TC_HELLO ? QString::fromUtf8(bytes) : win1252::toUnicode(bytes);
    // Nothing but a hello is taken from a link that has not passed the password test. The link
    // stays: a Windows copy that accepted it sends team lines to every link from the start, and
    // its hello follows.
    if (!link.IsIdentified() && code != TC_HELLO)
        return;
    switch (code) {
    case TC_FEATURES:
        onFeatures(ctx, link, bytes);
        return;
    case TC_STATE:
        onStatus(ctx, link, bytes);
        return;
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
    SendToLinks(ctx, code, text, [](const TeamLink& link) { return link.IsIdentified(); });
    const QByteArray message = FormTeamMessage(code, text);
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

void SendToLinks(TeamContext& ctx, quint8 code, const QString& text,
                 const std::function<bool(const TeamLink&)>& wanted) {
    // A failed send removes its link from the list: walk a copy and skip links that left.
    const QList<TeamLink*> links = ctx.host.TeamLinks();
    for (TeamLink* link : links) {
        if (ctx.host.IsLinked(link) && wanted(*link))
            SendToLink(*link, code, text);
    }
}

void SendToLink(TeamLink& link, quint8 code, const QString& text) {
    if (code == TC_HELLO && link.m_bSealed) {
        // A sealed link's hello leaves the password out: the key exchange proved it.
        const HelloIdentity id = ParseHello(text);
        link.Send(FormHello(id.nick, QString(), id.address, id.port));
        return;
    }
    link.Send(link.m_bOwnUtf8 && code != TC_HELLO ? FormTeamMessageUtf8(code, text)
                                                  : FormTeamMessage(code, text));
}

void SendHello(TeamContext& ctx, TeamLink& link) {
    // Takes over what the window's controls hold now.
    ctx.app.BuildIdentity();
    link.Send(FormHello(ctx.app.m_strNick, link.m_bSealed ? QString() : ctx.app.m_strPassword,
                        ctx.app.m_strMyAddr, ctx.app.m_nMyPort));
}

void GetServer(TeamContext& ctx, const QString& nick) {
    SendToLinks(ctx, TC_GETSERVER, ctx.app.m_strNick, [&nick](const TeamLink& link) {
        return link.IsIdentified() && link.m_strPeerNick == nick;
    });
}

void RequestServer(TeamContext& ctx, const QString& nick) {
    SendToLinks(ctx, TC_GETSERVER, ctx.app.m_strNick, [&nick](const TeamLink& link) {
        return link.IsIdentified() && (nick.isEmpty() || link.m_strPeerNick == nick);
    });
}

void DropTeammate(TeamContext& ctx, const QString& nick) {
    const QList<TeamLink*> links = ctx.host.TeamLinks();
    for (TeamLink* link : links) {
        if (!ctx.host.IsLinked(link) || !link->IsIdentified() || link->m_strPeerNick != nick)
            continue;
        SendToLink(*link, TC_DROP, ctx.app.m_strNick);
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
