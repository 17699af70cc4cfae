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
    // A new channel: its sequences and reliable messages start afresh.
    ctx.suppression = SuppressionWindow();
    queueBanner(ctx);
    ResetGameState(ctx);
}

using Nick = ListedNicks::Nick;
using Nicks = ListedNicks::Nicks;

bool isWordLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Where a nick stands in the lower-case line as a word of its own, not inside a longer one; -1
// when it does not.
qsizetype findWord(const QByteArray& lower, const QByteArray& nick) {
    for (qsizetype at = lower.indexOf(nick); at >= 0; at = lower.indexOf(nick, at + 1)) {
        const qsizetype end = at + nick.size();
        const bool opens = at == 0 || !isWordLetter(nick.front()) || !isWordLetter(lower[at - 1]);
        const bool closes =
            end == lower.size() || !isWordLetter(nick.back()) || !isWordLetter(lower[end]);
        if (opens && closes)
            return at;
    }
    return -1;
}

// Appends the text in pieces, in reading order: every listed nick at another level than the rest,
// spelled as the line spells it. False, with nothing appended, when no nick is found.
bool highlight(const Nicks& nicks, const QByteArray& text, quint8 level, PrintPieces& pieces) {
    const QByteArray lower = text.toLower();
    for (const Nick& nick : nicks) {
        const qsizetype position = findWord(lower, nick.lower);
        if (position < 0)
            continue;
        if (position > 0) {
            const QByteArray head = text.first(position);
            if (!highlight(nicks, head, level, pieces))
                pieces.append({level, head});
        }
        pieces.append({level == PRINT_CHAT ? quint8(PRINT_HIGH) : quint8(PRINT_CHAT),
                       text.sliced(position, nick.lower.size())});
        const QByteArray tail = text.sliced(position + nick.lower.size());
        if (!tail.isEmpty() && !highlight(nicks, tail, level, pieces))
            pieces.append({level, tail});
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

// The spam guard's copy of a chat line, in the game's other colour. DEL keeps its own code: with
// the top bit it would be 255, where game clients before 2015 end a string.
QByteArray colouredCopy(QByteArrayView text) {
    QByteArray coloured = text.toByteArray();
    for (char& c : coloured) {
        if (c != '\x7f')
            c = char(c | 0x80);
    }
    coloured.append('\n');
    return coloured;
}

// The print rules for one line: nothing when it stays as it is; otherwise the pieces that take
// its place, none when it is dropped.
std::optional<PrintPieces> applyPrintRules(ProxyContext& ctx, const PrintMessage& print) {
    CTeamProxyApp& app = ctx.app;
    const quint8 level = print.level;
    const QByteArrayView text = print.text;

    if (app.m_bSpamGuard && level >= PRINT_MEDIUM && level <= PRINT_CHAT &&
        text == app.m_strLastPrint && isChat(text))
        return PrintPieces();
    CopyIntoBuffer(app.m_strLastPrint, text);

    PrintPieces pieces;
    if (app.m_bNickScan && HighlightNicks(ctx, text, level, pieces))
        return pieces;
    if (app.m_bSpamGuard && level == PRINT_CHAT && text.contains(": "))
        return PrintPieces{{quint8(PRINT_HIGH), colouredCopy(text)}};
    return std::nullopt;
}

QByteArray printMessages(const PrintPieces& pieces) {
    QByteArray messages;
    for (const PrintPiece& piece : pieces) {
        messages.append(char(svc_print));
        messages.append(char(piece.level));
        messages.append(piece.text);
        messages.append('\0');
    }
    return messages;
}

// Puts the rewritten lines in place of their prints, so that they reach the game in their own
// datagram. When that would make the datagram too long for the game, the lines that do not fit
// are taken out and queued instead, to follow in a later datagram.
QByteArray rewritePrints(ProxyContext& ctx, QByteArrayView datagram,
                         const QList<std::pair<MessageSpan, PrintPieces>>& rewrites) {
    Replacements replacements;
    QList<const PrintPieces*> queued;
    qsizetype size = datagram.size();
    for (const auto& [message, pieces] : rewrites) {
        QByteArray bytes = printMessages(pieces);
        const qsizetype grown = size - message.length + bytes.size();
        if (grown > size && grown >= kMaxGameDatagramSize) {
            queued.append(&pieces);
            bytes.clear();
        }
        size += bytes.size() - message.length;
        replacements.append({message, bytes});
    }
    // The game processes the newest item of the queue first: the last piece goes in first.
    for (auto line = queued.crbegin(); line != queued.crend(); ++line) {
        for (auto piece = (*line)->crbegin(); piece != (*line)->crend(); ++piece)
            queuePrint(ctx, piece->level, piece->text);
    }
    return RebuildReplacing(datagram, replacements);
}

} // namespace

bool HighlightNicks(ProxyContext& ctx, QByteArrayView text, quint8 level, PrintPieces& pieces) {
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
    // Byte 128 stays as it is: without its top bit it would end the string.
    QByteArray masked(text.size(), Qt::Uninitialized);
    std::transform(text.begin(), text.end(), masked.begin(),
                   [](char c) { return c == '\x80' ? c : char(c & 0x7f); });
    return highlight(nicks, masked, level, pieces);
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

    // Only messages that the game itself would read are looked at; a datagram that does not read
    // to its end is no stream the proxy understands, so it passes as it came and takes nothing.
    // The frames come with it, so that the player's state is followed without a second reading.
    MessageSpans messages;
    FrameReads frames;
    const bool readable = ReadServerMessages(datagram, messages, &frames);
    const Arrival arrival =
        TakeSequenced(ctx.suppression, true, datagram,
                      readable ? ServerReliableEnd(messages, datagram.size()) : datagram.size())
            .arrival;
    // The game drops a datagram older than one it has: nothing in it counts, and nothing put
    // into it would arrive.
    if (arrival == Arrival::Stale || !readable)
        return std::nullopt;
    // A re-sent reliable message is read as its first copy was: its lines are the same lines,
    // not repeats of lines the game never showed.
    if (arrival == Arrival::NewReliable)
        CopyIntoBuffer(ctx.suppression.lastPrintBefore, ctx.app.m_strLastPrint);
    else if (arrival == Arrival::ResentReliable)
        CopyIntoBuffer(ctx.app.m_strLastPrint, ctx.suppression.lastPrintBefore);
    FollowGameState(ctx, datagram, messages, frames);
    QList<std::pair<MessageSpan, PrintPieces>> rewrites;
    bool frame = false;
    for (const MessageSpan& message : messages) {
        if (message.opcode == svc_frame && ctx.app.m_bClientInPlay)
            frame = true;
        if (message.opcode != svc_print)
            continue;
        const PrintMessage print = ReadPrint(datagram, message);
        if (print.text.isEmpty())
            continue;
        if (std::optional<PrintPieces> pieces = applyPrintRules(ctx, print))
            rewrites.append({message, std::move(*pieces)});
    }
    // Only a short datagram that carries a frame once the client is in play takes injections:
    // the game is then ready to show them, and the datagram has room for them.
    const bool inject = datagram.size() < kInjectionLengthLimit && frame && !ctx.queue.isEmpty();
    if (rewrites.isEmpty() && !inject)
        return std::nullopt;
    QByteArray rebuilt = rewritePrints(ctx, datagram, rewrites);
    if (inject)
        ctx.queue.DeliverInto(rebuilt);
    return rebuilt;
}
