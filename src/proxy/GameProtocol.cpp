#include "proxy/GameProtocol.h"

#include "app/CTeamProxyApp.h"
#include "platform/Win1252.h"
#include "proxy/GamePacket.h"
#include "proxy/InjectionQueue.h"
#include "proxy/ProtocolState.h"
#include "proxy/ProxyContext.h"
#include "proxy/ProxyHost.h"

#include <QList>

namespace {

// Longer refusal texts are cut for the chat log.
constexpr qsizetype kMaxRefusalText = 200;

// The first line of a connectionless datagram's text, as the game and the server read it: up to a
// newline, a zero byte or a byte 255.
QByteArrayView firstLine(QByteArrayView datagram) {
    const QByteArrayView text = datagram.sliced(4);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || text[i] == '\0' || text[i] == '\xff')
            return text.first(i);
    }
    return text;
}

bool isBlank(char c) {
    return static_cast<quint8>(c) <= ' ';
}

struct Word {
    qsizetype start; // in the line
    QByteArrayView text;
};

// The line cut at blanks, the way the game's tokenizer separates a command's arguments.
QList<Word> words(QByteArrayView line) {
    QList<Word> found;
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        const qsizetype start = i;
        while (i < line.size() && !isBlank(line[i]))
            ++i;
        if (i > start)
            found.append({start, line.sliced(start, i - start)});
    }
    return found;
}

// The number at the start of the text as C's atoi reads it (a sign, then digits); nothing without
// digits. Very long numbers stop growing, which keeps them far from 34 without overflowing.
std::optional<qint64> leadingNumber(QByteArrayView text) {
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        ++i;
    }
    const qsizetype digits = i;
    qint64 value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = qMin<qint64>(value * 10 + (text[i] - '0'), qint64(1) << 40);
    if (i == digits)
        return std::nullopt;
    return negative ? -value : value;
}

// "34,35,36" and Q2PRO's older "34,35,36:1905" both offer 34.
bool offersProxyProtocol(QByteArrayView list) {
    while (true) {
        if (leadingNumber(list) == kProxyProtocol)
            return true;
        const qsizetype comma = list.indexOf(',');
        if (comma < 0)
            return false;
        list = list.sliced(comma + 1);
    }
}

// The command word of a connectionless datagram and its arguments; empty for a sequenced one.
QList<Word> command(QByteArrayView datagram) {
    if (!IsConnectionless(datagram))
        return {};
    return words(firstLine(datagram));
}

bool isClientConnect(QByteArrayView datagram) {
    return IsConnectionless(datagram) && firstLine(datagram).startsWith("client_connect");
}

// Once per launch: a notice in the chat log and a line in the game's console. The console line
// is fixed text and numbers; it waits in the queue until the game takes injections.
void tell(ProxyContext& ctx, const QString& notice, const QByteArray& consoleLine) {
    ProtocolState& state = ctx.app.m_gameProtocol;
    if (state.told)
        return;
    state.told = true;
    ctx.host.ShowNotice(notice);
    ctx.queue.QueueToClient(svc_stufftext, "echo " + consoleLine);
}

} // namespace

std::optional<QByteArray> NarrowChallenge(QByteArrayView datagram) {
    const QList<Word> line = command(datagram);
    if (line.isEmpty() || line[0].text != QByteArrayView("challenge"))
        return std::nullopt;
    // The game reads lists from the argument after the challenge number on.
    QList<Word> lists;
    bool offered = false;
    bool narrow = true;
    for (qsizetype i = 2; i < line.size(); ++i) {
        if (!line[i].text.startsWith("p="))
            continue;
        lists.append(line[i]);
        offered = offered || offersProxyProtocol(line[i].text.sliced(2));
        narrow = narrow && line[i].text == QByteArrayView("p=34");
    }
    if (lists.isEmpty() || !offered || narrow)
        return std::nullopt;

    QByteArray narrowed;
    qsizetype at = 0;
    for (const Word& list : lists) {
        const qsizetype start = 4 + list.start;
        narrowed.append(datagram.sliced(at, start - at));
        narrowed.append("p=34");
        at = start + list.text.size();
    }
    narrowed.append(datagram.sliced(at));
    // A list shorter than "p=34" grows the datagram; the game drops one that reaches its limit,
    // and would then never connect. Such a reply passes unchanged.
    if (narrowed.size() > datagram.size() && narrowed.size() >= kMaxGameDatagramSize)
        return std::nullopt;
    return narrowed;
}

bool IsConnectRequest(QByteArrayView datagram) {
    const QList<Word> line = command(datagram);
    return !line.isEmpty() && line[0].text == QByteArrayView("connect");
}

std::optional<qint64> ConnectProtocol(QByteArrayView datagram) {
    const QList<Word> line = command(datagram);
    if (line.size() < 2 || line[0].text != QByteArrayView("connect"))
        return std::nullopt;
    QByteArrayView protocol = line[1].text;
    if (protocol.startsWith('"'))
        protocol = protocol.sliced(1);
    return leadingNumber(protocol);
}

std::optional<QByteArray> ProtocolRefusal(QByteArrayView datagram) {
    if (!IsConnectionless(datagram))
        return std::nullopt;
    QByteArrayView text = datagram.sliced(4);
    if (!text.startsWith("print\n"))
        return std::nullopt;
    text = text.sliced(6);
    if (const qsizetype zero = text.indexOf('\0'); zero >= 0)
        text = text.first(zero);
    // A status reply starts with the server's info string, which may well hold "protocol".
    if (text.startsWith('\\'))
        return std::nullopt;

    QByteArray shown = text.toByteArray();
    for (char& c : shown) {
        c = char(c & 0x7f); // the game's coloured characters
        if (static_cast<quint8>(c) < ' ' || c == '\x7f')
            c = ' ';
    }
    shown = shown.simplified();
    if (!shown.startsWith("Server is version") && !shown.toLower().contains("protocol"))
        return std::nullopt;
    if (shown.size() > kMaxRefusalText)
        shown.truncate(kMaxRefusalText);
    return shown;
}

void WatchClientRequest(ProxyContext& ctx, QByteArrayView datagram) {
    const std::optional<qint64> protocol = ConnectProtocol(datagram);
    if (!protocol)
        return;
    ProtocolState& state = ctx.app.m_gameProtocol;
    state.foreign = *protocol != kProxyProtocol;
    state.awaitingAnswer = !state.foreign;
    if (!state.foreign)
        return;
    const QByteArray number = QByteArray::number(*protocol);
    tell(ctx,
         QStringLiteral("(The game asked for protocol %1; set cl_protocol 34 in the game)")
             .arg(QString::fromLatin1(number)),
         "The game asked for protocol " + number + ": set cl_protocol 34 in the game");
}

std::optional<QByteArray> WatchServerReply(ProxyContext& ctx, QByteArrayView datagram) {
    ProtocolState& state = ctx.app.m_gameProtocol;
    if (isClientConnect(datagram)) {
        state.awaitingAnswer = false;
        return std::nullopt;
    }
    if (state.awaitingAnswer) {
        if (const std::optional<QByteArray> refusal = ProtocolRefusal(datagram)) {
            state.awaitingAnswer = false;
            state.serverRefused = true;
            tell(ctx,
                 QStringLiteral("(The server refused protocol 34: \"%1\"; the proxy now lets the "
                                "game choose another protocol)")
                     .arg(win1252::toUnicode(*refusal)),
                 "The server refused protocol 34: the proxy now lets the game choose another "
                 "protocol");
            return std::nullopt;
        }
    }
    if (state.serverRefused)
        return std::nullopt;
    return NarrowChallenge(datagram);
}
