#include "irc/DdeServerCallback.h"

#include "app/CTeamProxyApp.h"
#include "app/TeamProxyCore.h"
#include "platform/TextNumbers.h"
#include "platform/Win1252.h"
#include "team/TeamCodes.h"
#include "team/TeamMessage.h"

using namespace team;

namespace {

constexpr int kReplyBlock = 50;

// "First word" and "rest" split at the first blank; without a blank the first word is empty
// and the rest is the whole text. restFromBlank keeps the blank at the start of the rest.
struct Split {
    QString first;
    QString rest;
};
Split splitAtBlank(const QString& text, bool restFromBlank) {
    const qsizetype blank = text.indexOf(u' ');
    if (blank < 0)
        return {QString(), text};
    return {text.left(blank), text.mid(restFromBlank ? blank : blank + 1)};
}

QString ctcpTo(const QString& nick, quint8 code, const QString& payload) {
    return QStringLiteral("/vx.teamcmd ") + nick + u' ' +
           win1252::toUnicode(QByteArray(1, char(code))) + payload;
}

// The script puts its own IRC nick where the whole payload is " $+ $me".
QString ctcpReply(const QString& nick, quint8 code) {
    return ctcpTo(nick, code, QStringLiteral(" $+ $me"));
}

// Tells a teammate on IRC who this copy is on the links, so that it does not send this copy
// through IRC what it already sends over a link.
void sendIdentity(TeamProxyCore& core, const QString& nick) {
    const CTeamProxyApp& app = theApp();
    core.SendMircCommand(
        ctcpTo(nick, TC_IDENTITY, LinkIdentity(app.m_strNick, app.m_strMyAddr, app.m_nMyPort)));
}

void addRelayMember(TeamProxyCore& core, const QString& nick) {
    if (core.IrcRelayEntries().contains(nick))
        return;
    core.AddIrcRelayMember(nick);
    core.ShowTeamText(QStringLiteral("(") + nick + QStringLiteral(" joined team)"));
}

// "<IRC nick> <identity>", the IRC nick put there by the script from the message's sender.
void takeIdentity(TeamProxyCore& core, const QString& payload) {
    const qsizetype blank = payload.indexOf(u' ');
    if (blank < 0)
        return;
    core.SetIrcRelayIdentity(payload.left(blank), payload.mid(blank + 1));
}

void dispatchTeamCommand(TeamProxyCore& core, const QByteArray& data) {
    if (data.isEmpty())
        return;
    const quint8 code = quint8(data[0]);
    const QString payload = win1252::toUnicode(QByteArrayView(data).sliced(1));
    switch (code) {
    case 9:
    case 10:
    case TC_SOUND:
        core.PlaySoundCue(payload);
        return;
    case TC_GAMECHAT:
    case TC_TEXT:
        if (core.FirstCopy(true, code, payload))
            core.ShowTeammateText(payload);
        return;
    case TC_HELLO:
        if (!IsCommandSafeNick(payload))
            return;
        addRelayMember(core, payload);
        sendIdentity(core, payload);
        return;
    case TC_QUIT:
    case TC_DROP: {
        if (!core.IrcRelayEntries().contains(payload))
            return;
        core.ShowTeamText(code == TC_QUIT ? QStringLiteral("(%1 has quit team)").arg(payload)
                                          : QStringLiteral("(You were kicked by %1)").arg(payload));
        core.RemoveIrcRelayMember(payload);
        return;
    }
    case TC_PING:
        if (IsCommandSafeNick(payload))
            core.SendMircCommand(ctcpReply(payload, TC_PONG));
        return;
    case TC_PONG:
        for (qsizetype i = 0; i < core.m_ircPendingPings.size();) {
            if (core.m_ircPendingPings[i].nick != payload) {
                ++i;
                continue;
            }
            const quint32 elapsed = TeamProxyCore::TickCount() - core.m_ircPendingPings[i].tick;
            core.ShowTeamText(payload + QStringLiteral("'s ping reply: ") +
                              QString::number(elapsed) + QStringLiteral(" ms"));
            core.m_ircPendingPings.removeAt(i);
        }
        return;
    case TC_POST:
        if (core.FirstCopy(true, code, payload))
            core.TakeOverPost(payload);
        return;
    case TC_HELLO_REQUEST:
        if (!IsCommandSafeNick(payload))
            return;
        core.SendMircCommand(ctcpReply(payload, TC_HELLO));
        sendIdentity(core, payload);
        addRelayMember(core, payload);
        return;
    case TC_IDENTITY:
        takeIdentity(core, payload);
        return;
    default:
        return;
    }
}

bool servePoke(TeamProxyCore& core, const QByteArray& topic, const QByteArray& rawData) {
    CTeamProxyApp& app = theApp();
    const QByteArray textBytes = DdeFrame::text(rawData);
    const QString data = win1252::toUnicode(textBytes);
    auto is = [&topic](const char* name) { return DdeServer::nameEquals(topic, name); };

    if (is("newIP")) {
        core.ConnectTeammate(data);
        return true;
    }
    if (is("address")) {
        const Split words = splitAtBlank(data, false);
        const qsizetype colon = words.rest.indexOf(u':');
        const QString host = colon >= 0 ? words.rest.left(colon) : words.rest;
        int port = colon >= 0 ? LeadingInt(words.rest.mid(colon + 1)) : 0;
        // Out of the Port edit's range, the port would stop every later read of the controls on
        // a message box: such a server is not taken.
        if (port < 0 || port > 65535)
            return false;
        if (port == 0)
            port = 27910;
        core.TakeServerAddress(host, unsigned(port));
        core.ShowTeamText(QStringLiteral("(%1 posted server)").arg(words.first));
        return true;
    }
    if (is("launch")) {
        core.LaunchGame();
        return true;
    }
    if (is("listen")) {
        const Split words = splitAtBlank(data, true);
        core.SendMircCommand(QStringLiteral("/msg ") + words.first +
                             QStringLiteral(" !vx.Listening ") + app.m_strMyAddr + u':' +
                             QString::number(app.m_nMyPort) + u' ' + words.rest);
        return true;
    }
    if (is("connect")) {
        core.ConnectTeammate(splitAtBlank(data, false).first);
        return true;
    }
    if (is("mircchat") && app.m_bIrc) {
        if (!app.m_bInGame)
            return false;
        const Split words = splitAtBlank(data, true);
        core.ShowIrcChat(words.first, words.rest);
        return true;
    }
    if (is("vxchat")) {
        if (core.CaptureServer(data))
            return true;
        const QString line = QStringLiteral("-%1- %2").arg(core.m_strNickText, data);
        core.SendTeamCommand(TC_TEXT, line);
        core.ShowTeamTextQuietly(line);
        return true;
    }
    if (is("teamcmd")) {
        dispatchTeamCommand(core, textBytes);
        return true;
    }
    return false;
}

QByteArray requestReply(const QByteArray& topic) {
    const CTeamProxyApp& app = theApp();
    // The password in the bytes the team links compare, so that the scripts' proofs agree on a
    // password in any alphabet.
    if (DdeServer::nameEquals(topic, "listen"))
        return win1252::fromUnicode(app.m_strMyAddr) + ' ' + PasswordBytes(app.m_strPassword);
    if (DdeServer::nameEquals(topic, "address"))
        return win1252::fromUnicode(app.m_strGameServerAddr + u':' +
                                    QString::number(app.m_nGameServerPort));
    if (DdeServer::nameEquals(topic, "post") && app.m_pCore)
        return win1252::fromUnicode(app.m_pCore->m_strServerText);
    return {};
}

} // namespace

QByteArray RequestReplyBlock(QByteArray block) {
    const qsizetype nul = block.indexOf('\0');
    if (nul >= 0)
        block.truncate(nul);
    block.append('\0');
    if (block.size() < kReplyBlock)
        block.append(kReplyBlock - block.size(), '\0');
    return block;
}

bool IsCommandSafeNick(const QString& nick) {
    if (nick.isEmpty())
        return false;
    // A comma separates IRC targets, so it would turn one entry into several recipients.
    for (QChar c : nick) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f || c == u',')
            return false;
    }
    return true;
}

DdeServer::Reply DdeServerCallback(TeamProxyCore& core, const DdeServer::Transaction& transaction) {
    // Every transaction first takes over what the window's controls hold now.
    theApp().BuildIdentity();
    DdeServer::Reply reply;
    switch (transaction.type) {
    case DdeServer::TransactionType::Connect:
        reply.ok = true;
        break;
    case DdeServer::TransactionType::Poke:
        reply.ok = servePoke(core, transaction.topic, transaction.data);
        break;
    case DdeServer::TransactionType::Request:
        reply.ok = true;
        reply.format = DdeFormatText;
        reply.item = "vx";
        reply.data = RequestReplyBlock(requestReply(transaction.topic));
        break;
    }
    return reply;
}
