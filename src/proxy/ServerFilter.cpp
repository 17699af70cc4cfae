#include "proxy/ServerFilter.h"

#include "app/CTeamProxyApp.h"
#include "proxy/GamePacket.h"
#include "proxy/GameProtocol.h"
#include "proxy/InjectionQueue.h"
#include "proxy/ListedNicks.h"
#include "proxy/ProxyContext.h"
#include "proxy/ProxyHost.h"
#include "proxy/ReusedBuffer.h"
#include "proxy/ServerMessageReader.h"
#include "proxy/SuppressionWindow.h"
#include "proxy/TeamReports.h"
#include "team/TeamCodes.h"

#include <QList>
#include <QVarLengthArray>

#include <algorithm>
#include <optional>
#include <string_view>

using namespace team;

namespace {

// The game console's left end, middle and right end of a horizontal rule.
QByteArray ruleLine() {
    QByteArray line(1, '\x1d');
    line.append(35, '\x1e');
    line.append("\x1f\n");
    return line;
}

void queuePrint(ProxyContext& ctx, quint8 level, QByteArrayView text) {
    QByteArray message(1, char(level));
    message.append(text);
    ctx.queue.QueueToClient(svc_print, message);
}

// Queued in this order, shown by the game in reverse: an empty line, a rule, the version, the
// project and a rule, with the launch sound.
void queueBanner(ProxyContext& ctx) {
    ctx.queue.QueueToClient(svc_stufftext, "play vx/app/vxlaunch.wav");
    queuePrint(ctx, PRINT_HIGH, ruleLine());
    queuePrint(ctx, PRINT_HIGH, "Quake 2 team-play companion\n");
    queuePrint(ctx, PRINT_HIGH, "Vexbridge " VX_VERSION "\n");
    queuePrint(ctx, PRINT_HIGH, ruleLine());
    queuePrint(ctx, PRINT_HIGH, "  \n");
}

void acceptClient(ProxyContext& ctx) {
    CTeamProxyApp& app = ctx.app;
    app.m_bClientInPlay = 0;
    const QString notice = QStringLiteral("(") + app.m_strNick + QStringLiteral(" has launched)");
    if (!app.m_bInGame)
        ctx.host.SendTeamCommand(TC_TEXT, notice);
    const int tts = app.m_bTTS;
    app.m_bTTS = 0;
    ctx.host.ShowTeamText(notice);
    app.m_bTTS = tts;
    ctx.host.SetStatusText(QStringLiteral("Connected"));
    app.m_bInGame = 1;
    ctx.host.SendMircCommand(QStringLiteral("/vx.imq2"));
    ctx.queue.clear();
    queueBanner(ctx);
    ResetGameState(ctx);
}

using Nick = ListedNicks::Nick;
using Nicks = ListedNicks::Nicks;

// The pieces are queued tail, nick, head: the game shows the newest item first, so the line
// reads head, nick, tail.
bool highlight(ProxyContext& ctx, const Nicks& nicks, const QByteArray& text, quint8 level) {
    const QByteArray lower = text.toLower();
    for (const Nick& nick : nicks) {
        const qsizetype position = lower.indexOf(nick.lower);
        if (position < 0)
            continue;
        const QByteArray tail = text.sliced(position + nick.lower.size());
        if (!highlight(ctx, nicks, tail, level))
            queuePrint(ctx, level, tail);
        queuePrint(ctx, level == PRINT_CHAT ? PRINT_HIGH : PRINT_CHAT, nick.text);
        if (position > 0) {
            const QByteArray head = text.first(position);
            if (!highlight(ctx, nicks, head, level))
                queuePrint(ctx, level, head);
        }
        return true;
    }
    return false;
}

// The game shows a byte with its top bit set as the same letter in another colour: the scan
// looks at the letters alone, in lower case.
char scannedLetter(char c) {
    c = char(c & 0x7f);
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

bool isChat(QByteArrayView text) {
    return text.contains(": ") || text.contains("\xba\xa0");
}

// Returns true when the print message is dropped.
bool applyPrintRules(ProxyContext& ctx, const PrintMessage& print) {
    CTeamProxyApp& app = ctx.app;
    const quint8 level = print.level;
    const QByteArrayView text = print.text;

    if (app.m_bSpamGuard && level >= PRINT_MEDIUM && level <= PRINT_CHAT &&
        text == app.m_strLastPrint && isChat(text))
        return true;
    CopyIntoBuffer(app.m_strLastPrint, text);

    if (app.m_bNickScan && HighlightNicks(ctx, text, level))
        return true;
    if (app.m_bSpamGuard && level == PRINT_CHAT && text.contains(": ")) {
        QByteArray marked = text.toByteArray();
        for (char& c : marked)
            c = char(c | 0x80);
        marked.append('\n');
        queuePrint(ctx, PRINT_HIGH, marked);
        return true;
    }
    return false;
}

} // namespace

bool HighlightNicks(ProxyContext& ctx, QByteArrayView text, quint8 level) {
    const Nicks& nicks = ctx.nicks.For(ctx.host.TeamListEntries(), ctx.host.IrcRelayEntries());
    if (nicks.isEmpty())
        return false;
    // Most lines name no one: they are looked at without an allocation.
    QVarLengthArray<char, 256> scanned(text.size());
    std::transform(text.begin(), text.end(), scanned.begin(), scannedLetter);
    const std::string_view view(scanned.data(), std::size_t(scanned.size()));
    if (std::none_of(nicks.begin(), nicks.end(), [&](const Nick& nick) {
            return view.find(std::string_view(nick.lower.data(), std::size_t(nick.lower.size()))) !=
                   std::string_view::npos;
        }))
        return false;
    QByteArray masked(text.size(), Qt::Uninitialized);
    std::transform(text.begin(), text.end(), masked.begin(), [](char c) { return char(c & 0x7f); });
    return highlight(ctx, nicks, masked, level);
}

std::optional<QByteArray> FilterServerPacket(ProxyContext& ctx, QByteArrayView datagram) {
    const bool foreign = ctx.app.m_gameProtocol.foreign;
    if (IsConnectionless(datagram)) {
        std::optional<QByteArray> narrowed = WatchServerReply(ctx, datagram);
        if (!foreign && datagram.size() >= 18 &&
            datagram.sliced(4, 14) == QByteArrayView("client_connect"))
            acceptClient(ctx);
        return narrowed;
    }
    // Another protocol's stream (compressed, other headers) is not cut into pieces, not read and
    // takes no injections; it has no state to follow.
    if (foreign) {
        ResetGameState(ctx);
        return std::nullopt;
    }
    if (datagram.size() < kServerHeaderSize)
        return std::nullopt;

    ctx.suppression.advance();

    // Only messages that the game itself would read are looked at; a datagram that does not read
    // to its end is no stream the proxy understands, so it passes as it came and takes nothing.
    // The frames come with it, so that the player's state is followed without a second reading.
    MessageSpans messages;
    FrameReads frames;
    if (!ReadServerMessages(datagram, messages, &frames))
        return std::nullopt;
    FollowGameState(ctx, datagram, messages, frames);
    MessageSpans dropped;
    bool frame = false;
    for (const MessageSpan& message : messages) {
        if (message.opcode == svc_frame && ctx.app.m_bClientInPlay)
            frame = true;
        if (message.opcode != svc_print)
            continue;
        const PrintMessage print = ReadPrint(datagram, message);
        if (!print.text.isEmpty() && applyPrintRules(ctx, print))
            dropped.append(message);
    }
    // Only a short datagram that carries a frame once the client is in play takes injections:
    // the game is then ready to show them, and the datagram has room for them.
    const bool inject = datagram.size() < kInjectionLengthLimit && frame && !ctx.queue.isEmpty();
    if (dropped.isEmpty() && !inject)
        return std::nullopt;
    QByteArray rebuilt = RebuildWithout(datagram, kServerHeaderSize, dropped);
    if (inject)
        ctx.queue.DeliverInto(rebuilt);
    return rebuilt;
}
