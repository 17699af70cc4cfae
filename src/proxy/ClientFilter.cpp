#include "proxy/ClientFilter.h"

#include "app/CTeamProxyApp.h"
#include "auxiliary/WebEndpoints.h"
#include "platform/Win1252.h"
#include "proxy/ClientMessageReader.h"
#include "proxy/GamePacket.h"
#include "proxy/GameProtocol.h"
#include "proxy/InjectionQueue.h"
#include "proxy/ProxyContext.h"
#include "proxy/ProxyHost.h"
#include "proxy/SoundCue.h"
#include "proxy/SuppressionWindow.h"
#include "proxy/TeamReports.h"
#include "team/ServerText.h"
#include "team/TeamCodes.h"

#include <QList>

#include <limits>

using namespace team;

namespace {

// The say_team modes, by value.
const char* const kSayTeamNames[] = {"Normal", "Private", "Basechat"};
const char* const kSayTeamPrefixes[] = {"", "m: ", "c: "};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

QByteArray trimLeft(const QByteArray& text) {
    qsizetype i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    return text.sliced(i);
}

bool startsWithNoCase(const QByteArray& text, QByteArrayView keyword) {
    return text.size() >= keyword.size() && text.first(keyword.size()).toLower() == keyword;
}

// Removes a chat command word: "say_team hi" and "say_team \"hi\"" both give "hi".
QByteArray unwrap(const QByteArray& text, qsizetype wordLength) {
    QByteArray rest;
    if (text.size() > wordLength && text[wordLength] == '"') {
        rest = text.sliced(wordLength + 1);
        rest.chop(1);
    } else {
        rest = text.sliced(wordLength);
    }
    return trimLeft(rest);
}

// Quiet: the user's own line is not read back to them.
void showQuietly(ProxyContext& ctx, const QString& line) {
    const int tts = ctx.app.m_bTTS;
    ctx.app.m_bTTS = 0;
    ctx.host.ShowTeamText(line);
    ctx.app.m_bTTS = tts;
}

void reply(ProxyContext& ctx, const QByteArray& command) {
    ctx.queue.QueueToClient(svc_stufftext, command);
}

// A line for the IRC base channel goes to the IRC script, or the player learns in the console
// that nobody would say it there.
void sayInBaseChannel(ProxyContext& ctx, const QString& text) {
    if (ctx.host.IrcRelayOn())
        ctx.host.SendMircCommand(QStringLiteral("/vx.basechat ") + text);
    else
        reply(ctx, "echo The IRC relay is off.");
}

enum class Step { None, Up, Down };

struct Argument {
    Step step = Step::None;
    int value = -1; // -1: no argument
};

// The argument of a proxy command: "+" or "-" steps, otherwise the decimal number at its start
// (0 when it does not start with a digit).
Argument parseArgument(const QByteArray& text) {
    Argument argument;
    if (text.isEmpty())
        return argument;
    if (text[0] == '+') {
        argument.step = Step::Up;
        return argument;
    }
    if (text[0] == '-') {
        argument.step = Step::Down;
        return argument;
    }
    qint64 value = 0;
    for (qsizetype i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = qMin<qint64>(value * 10 + (text[i] - '0'), std::numeric_limits<int>::max());
    argument.value = int(value);
    return argument;
}

// Applies an argument to a setting that runs from 0 to maximum; steps wrap around. Returns false
// when the value is out of range, which leaves the setting alone.
bool applyArgument(int& setting, const Argument& argument, int maximum) {
    switch (argument.step) {
    case Step::Up:
        setting = setting >= maximum || setting < 0 ? 0 : setting + 1;
        return true;
    case Step::Down:
        setting = setting <= 0 || setting > maximum ? maximum : setting - 1;
        return true;
    case Step::None:
        break;
    }
    if (argument.value < 0 || argument.value > maximum)
        return false;
    setting = argument.value;
    return true;
}

QString serverText(const CTeamProxyApp& app) {
    return FormatServerText(app.m_strGameServerAddr, app.m_nGameServerPort);
}

// Replies echo fixed texts and numbers only: nothing from the command itself reaches the game's
// console.
void runProxyCommand(ProxyContext& ctx, const QByteArray& text) {
    CTeamProxyApp& app = ctx.app;
    if (startsWithNoCase(text, "say_team")) {
        const Argument argument = parseArgument(trimLeft(text.sliced(8)));
        if (applyArgument(app.m_nSayTeam, argument, 2))
            reply(ctx, QByteArray("echo say_team is ") + kSayTeamNames[app.m_nSayTeam]);
        else
            reply(ctx, "echo say_team Range: 0-2\n\recho say_team is " +
                           QByteArray::number(app.m_nSayTeam));
        return;
    }
    if (startsWithNoCase(text, "center")) {
        const Argument argument = parseArgument(trimLeft(text.sliced(6)));
        if (applyArgument(app.m_bCenterprint, argument, 1))
            reply(ctx, app.m_bCenterprint ? "echo Centerprint On" : "echo Centerprint Off");
        else
            reply(ctx, "echo Centerprint Range: 0-1\n\recho Centerprint is " +
                           QByteArray::number(app.m_bCenterprint));
        return;
    }
    if (startsWithNoCase(text, "imat")) {
        sayInBaseChannel(ctx, QStringLiteral("I'm at ") + serverText(app));
        return;
    }
    if (startsWithNoCase(text, "team")) {
        RunTeamCommand(ctx, text.sliced(4));
        return;
    }
    if (startsWithNoCase(text, "loc")) {
        RunLocationCommand(ctx, trimLeft(text.sliced(3)));
        return;
    }
    if (startsWithNoCase(text, "post")) {
        showQuietly(ctx, QStringLiteral("- %1 - I'm at %2").arg(app.m_strNick, serverText(app)));
        return;
    }
    reply(ctx, "echo Unknown Proxy Command.");
}

void noticeDisconnect(ProxyContext& ctx) {
    CTeamProxyApp& app = ctx.app;
    if (!app.m_bInGame)
        return;
    ctx.host.SetStatusText(QStringLiteral("Disconnected"));
    ctx.host.SendMircCommand(QStringLiteral("/vx.imback"));
    ctx.host.FireCounter(webendpoints::LaunchCounterUrl());
    const QString line =
        QStringLiteral("(") + ctx.host.NickText() + QStringLiteral(" has returned)");
    const int tts = app.m_bTTS;
    app.m_bTTS = 0;
    ctx.host.ShowTeamText(line);
    ctx.host.SendTeamCommand(TC_TEXT, line);
    app.m_bTTS = tts;
    app.m_strGameServerAddr.clear();
    app.m_nGameServerPort = 0;
    app.m_bInGame = 0;
    ResetGameState(ctx);
}

// The command word of a console line, as the game compares it: without regard to case.
bool isCommand(const QByteArray& text, QByteArrayView word) {
    return startsWithNoCase(text, word) &&
           (text.size() == word.size() || isBlank(text[word.size()]));
}

// Handles one string command; true when it is swallowed. A copy the game sends again only
// because the server has not acknowledged it yet is swallowed like the first, without acting.
bool handleCommand(ProxyContext& ctx, QByteArrayView command, bool copy) {
    QByteArray text = command.toByteArray();

    // A game with its sound off has no "play" command and sends the sound cues it is given to
    // the server, whose game library takes an unknown command for chat and says it to everyone.
    if (isCommand(trimLeft(text), "play"))
        return true;

    // The chat key sends say "text", so the quotes go before any prefix test.
    if (startsWithNoCase(text, "say "))
        text = unwrap(text, 4);
    if (startsWithNoCase(text, "say_team ")) {
        text = unwrap(text, 9);
        const int mode = ctx.app.m_nSayTeam;
        const bool prefixed = text.size() >= 2 && text[1] == ':';
        if (!prefixed && mode >= 0 && mode <= 2)
            text.prepend(kSayTeamPrefixes[mode]);
    }

    const QByteArray prefix = text.first(qMin<qsizetype>(2, text.size())).toLower();
    const bool proxyPrefix = prefix == "p:" || prefix == "m:" || prefix == "c:" || prefix == "s:";
    if (!proxyPrefix) {
        if (startsWithNoCase(text, "disconnect"))
            noticeDisconnect(ctx);
        return false;
    }
    if (copy)
        return true;

    const QByteArray rest = text.sliced(2);
    switch (prefix[0]) {
    case 'p':
        runProxyCommand(ctx, trimLeft(rest));
        break;
    case 'm': {
        // Filled in before the message is formed, so the cut to the link's limit takes the text
        // teammates receive.
        const QString line = QStringLiteral("-") + ctx.host.NickText() + QStringLiteral("- ") +
                             ExpandTeamMacros(ctx, win1252::toUnicode(trimLeft(rest)));
        ctx.host.SendTeamCommand(TC_GAMECHAT, line);
        showQuietly(ctx, line);
        break;
    }
    case 'c':
        sayInBaseChannel(ctx, ExpandTeamMacros(ctx, win1252::toUnicode(trimLeft(rest))));
        break;
    case 's': {
        const QString cue = win1252::toUnicode(rest);
        PlaySoundCue(ctx, cue);
        // Teammates run the cue through their own game console; a name refused here is not
        // passed on to them.
        if (IsSafeCueName(NormaliseCueName(cue)))
            ctx.host.SendTeamCommand(TC_SOUND, cue);
        break;
    }
    }
    return true;
}

} // namespace

std::optional<QByteArray> FilterClientPacket(ProxyContext& ctx, QByteArrayView datagram) {
    if (IsConnectionless(datagram)) {
        WatchClientRequest(ctx, datagram);
        return std::nullopt;
    }
    // Another protocol's client header differs; its datagrams are not read at all.
    if (ctx.app.m_gameProtocol.foreign || datagram.size() <= kClientHeaderSize)
        return std::nullopt;

    // The whole datagram is read: the game puts its reliable messages (a user info, string
    // commands) in front of its movement, in any order. One that does not read to its end as the
    // server would read it passes as it came.
    MessageSpans messages;
    const bool readable = ReadClientMessages(datagram, messages);
    const qsizetype movement =
        readable ? ClientReliableEnd(messages, datagram.size()) : datagram.size();
    const Taken taken = TakeSequenced(ctx.suppression, false, datagram, movement);
    if (static_cast<quint8>(datagram[kClientHeaderSize]) == clc_move || movement < datagram.size())
        ctx.app.m_bClientInPlay = 1;
    // The server drops a datagram older than one it has, and with it every command in it.
    if (taken.arrival == Arrival::Stale || !readable)
        return std::nullopt;
    MessageSpans swallowed;
    for (const MessageSpan& message : messages) {
        const bool copy =
            taken.arrival == Arrival::ResentReliable && message.start < taken.reliableEnd;
        if (message.opcode == clc_stringcmd &&
            handleCommand(ctx, ReadStringCommand(datagram, message), copy))
            swallowed.append(message);
    }
    if (swallowed.isEmpty())
        return std::nullopt;
    return RebuildWithout(datagram, kClientHeaderSize, swallowed);
}
