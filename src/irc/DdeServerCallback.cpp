#include "irc/DdeServerCallback.h"

#include "app/CTeamProxyApp.h"
#include "app/CTeamProxyDlg.h"
#include "platform/TextNumbers.h"
#include "platform/Win1252.h"
#include "proxy/CProxySocket.h"
#include "proxy/GamePacket.h"
#include "team/TeamCodes.h"
#include "team/TeamMessage.h"

#include <QListWidget>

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

int relayIndex(QListWidget* list, const QString& nick) {
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text() == nick)
            return i;
    }
    return -1;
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
void sendIdentity(CTeamProxyDlg& dlg, const QString& nick) {
    const CTeamProxyApp& app = theApp();
    dlg.SendMircCommand(
        ctcpTo(nick, TC_IDENTITY, LinkIdentity(app.m_strNick, app.m_strMyAddr, app.m_nMyPort)));
}

void addRelayMember(CTeamProxyDlg& dlg, const QString& nick) {
    if (relayIndex(dlg.m_ircRelayList, nick) >= 0)
        return;
    dlg.m_ircRelayList->addItem(nick);
    dlg.ShowTeamText(QStringLiteral("(") + nick + QStringLiteral(" joined team)"));
}

// "<IRC nick> <identity>", the IRC nick put there by the script from the message's sender.
void takeIdentity(CTeamProxyDlg& dlg, const QString& payload) {
    const qsizetype blank = payload.indexOf(u' ');
    if (blank < 0)
        return;
    const int index = relayIndex(dlg.m_ircRelayList, payload.left(blank));
    if (index >= 0)
        dlg.m_ircRelayList->item(index)->setData(kRelayIdentityRole, payload.mid(blank + 1));
}

void dispatchTeamCommand(CTeamProxyDlg& dlg, const QByteArray& data) {
    if (data.isEmpty())
        return;
    const quint8 code = quint8(data[0]);
    const QString payload = win1252::toUnicode(QByteArrayView(data).sliced(1));
    switch (code) {
    case 9:
    case 10:
    case TC_SOUND:
        dlg.m_pClientSocket->PlaySoundCue(payload);
        return;
    case TC_GAMECHAT:
    case TC_TEXT:
        dlg.ShowTeammateText(payload);
        return;
    case TC_HELLO:
        if (!IsCommandSafeNick(payload))
            return;
        addRelayMember(dlg, payload);
        sendIdentity(dlg, payload);
        return;
    case TC_QUIT:
    case TC_DROP: {
        const int index = relayIndex(dlg.m_ircRelayList, payload);
        if (index < 0)
            return;
        dlg.ShowTeamText(code == TC_QUIT ? QStringLiteral("(%1 has quit team)").arg(payload)
                                         : QStringLiteral("(You were kicked by %1)").arg(payload));
        delete dlg.m_ircRelayList->takeItem(relayIndex(dlg.m_ircRelayList, payload));
        return;
    }
    case TC_PING:
        if (IsCommandSafeNick(payload))
            dlg.SendMircCommand(ctcpReply(payload, TC_PONG));
        return;
    case TC_PONG:
        for (qsizetype i = 0; i < dlg.m_ircPendingPings.size();) {
            if (dlg.m_ircPendingPings[i].nick != payload) {
                ++i;
                continue;
            }
            const quint32 elapsed = CTeamProxyDlg::TickCount() - dlg.m_ircPendingPings[i].tick;
            dlg.ShowTeamText(payload + QStringLiteral("'s ping reply: ") +
                             QString::number(elapsed) + QStringLiteral(" ms"));
            dlg.m_ircPendingPings.removeAt(i);
        }
        return;
    case TC_POST:
        dlg.TakeOverPost(payload);
        return;
    case TC_HELLO_REQUEST:
        if (!IsCommandSafeNick(payload))
            return;
        dlg.SendMircCommand(ctcpReply(payload, TC_HELLO));
        sendIdentity(dlg, payload);
        addRelayMember(dlg, payload);
        return;
    case TC_IDENTITY:
        takeIdentity(dlg, payload);
        return;
    default:
        return;
    }
}

bool servePoke(CTeamProxyDlg& dlg, const QByteArray& topic, const QByteArray& rawData) {
    CTeamProxyApp& app = theApp();
    const QByteArray textBytes = DdeFrame::text(rawData);
    const QString data = win1252::toUnicode(textBytes);
    auto is = [&topic](const char* name) { return DdeServer::nameEquals(topic, name); };

    if (is("newIP")) {
        dlg.ConnectTeammate(data);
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
        dlg.m_strServerHost = host;
        dlg.m_nPort = unsigned(port);
        dlg.m_strServerText = host + u':' + QString::number(port);
        dlg.ShowTeamText(QStringLiteral("(%1 posted server)").arg(words.first));
        dlg.UpdateData(false);
        return true;
    }
    if (is("launch")) {
        dlg.LaunchGame();
        return true;
    }
    if (is("listen")) {
        const Split words = splitAtBlank(data, true);
        dlg.SendMircCommand(QStringLiteral("/msg ") + words.first +
                            QStringLiteral(" !vx.Listening ") + app.m_strMyAddr + u':' +
                            QString::number(app.m_nMyPort) + u' ' + words.rest);
        return true;
    }
    if (is("connect")) {
        dlg.ConnectTeammate(splitAtBlank(data, false).first);
        return true;
    }
    if (is("mircchat") && app.m_bIrc) {
        if (!app.m_bInGame)
            return false;
        const Split words = splitAtBlank(data, true);
        // The game shows the newest message first: nick, then the text after it.
        dlg.injectionQueue().QueueToClient(svc_print,
                                           "\x02" + win1252::fromUnicode(words.rest) + "\n");
        dlg.injectionQueue().QueueToClient(svc_print,
                                           "\x03<" + win1252::fromUnicode(words.first) + ">");
        return true;
    }
    if (is("vxchat")) {
        if (dlg.CaptureServer(data))
            return true;
        const QString line = QStringLiteral("-%1- %2").arg(dlg.m_strNickText, data);
        dlg.SendTeamCommand(TC_TEXT, line);
        dlg.ShowTeamTextQuietly(line);
        return true;
    }
    if (is("teamcmd")) {
        dispatchTeamCommand(dlg, textBytes);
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
    if (DdeServer::nameEquals(topic, "post") && app.m_pMainWnd)
        return win1252::fromUnicode(app.m_pMainWnd->m_strServerText);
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

DdeServer::Reply DdeServerCallback(CTeamProxyDlg& dlg, const DdeServer::Transaction& transaction) {
    // Every transaction first takes over what the window's controls hold now.
    theApp().BuildIdentity();
    DdeServer::Reply reply;
    switch (transaction.type) {
    case DdeServer::TransactionType::Connect:
        reply.ok = true;
        break;
    case DdeServer::TransactionType::Poke:
        reply.ok = servePoke(dlg, transaction.topic, transaction.data);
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
