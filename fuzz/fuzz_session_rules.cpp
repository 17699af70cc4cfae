// Both filters over a run of a real session's datagrams in both directions (records that begin
// with 'C' come from the game client, the others from the server), with messages waiting to be
// injected, and with what the game makes of the result checked: every console command the proxy
// added ends with a newline, no byte 255 appears that the input did not hold (older clients end a
// string there), a datagram that read to its end still does, and a server datagram older than one
// already passed is passed unchanged, with nothing put into it.
#include "FuzzRecords.h"
#include "RecordingHost.h"
#include "proxy/ClientFilter.h"
#include "proxy/ClientMessageReader.h"
#include "proxy/GamePacket.h"
#include "proxy/ServerFilter.h"
#include "proxy/ServerMessageReader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

qsizetype bytes255(QByteArrayView payload) {
    return std::count(payload.begin(), payload.end(), '\xff');
}

// Byte 255 in the texts of a server datagram that reads: prints, console commands, centre prints,
// layouts and config strings (a print's level byte is a number, no text).
qsizetype textBytes255(QByteArrayView datagram, const MessageSpans& spans) {
    qsizetype count = 0;
    for (const MessageSpan& span : spans) {
        qsizetype skip = 0;
        switch (span.opcode) {
        case svc_print:
            skip = 2;
            break;
        case svc_stufftext:
        case svc_centerprint:
        case svc_layout:
            skip = 1;
            break;
        case svc_configstring:
            skip = 3;
            break;
        default:
            continue;
        }
        count += bytes255(datagram.sliced(span.start + skip, span.length - skip));
    }
    return count;
}

// The texts of the console commands in a server datagram that reads.
QByteArrayList commands(QByteArrayView datagram, const MessageSpans& spans) {
    QByteArrayList found;
    for (const MessageSpan& span : spans)
        if (span.opcode == svc_stufftext)
            found.append(datagram.sliced(span.start + 1, span.length - 2).toByteArray());
    return found;
}

// A broken rule names itself before the abort, so that a finding says what it found.
void check(bool condition, const char* rule) {
    if (!condition) {
        std::fprintf(stderr, "rule broken: %s\n", rule);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRecords input(data, size);
    ProxyFixture f;
    f.app.m_bInGame = input.flag(0);
    f.app.m_bClientInPlay = input.flag(1);
    f.app.m_bSpamGuard = input.flag(2);
    f.app.m_bNickScan = input.flag(3);
    f.app.m_bExtSound = input.flag(4);
    f.app.m_nSayTeam = 1;
    f.app.m_strNick = QStringLiteral("Nick");
    f.host.nickText = QStringLiteral("Nick");
    f.host.teamList = {QStringLiteral("Nick"), QStringLiteral("bob"), QStringLiteral("C")};
    f.host.ircRelayList = {QStringLiteral("carol")};
    f.queue.QueueToClient(svc_stufftext, QByteArray("play vx/cues/incoming.wav"));
    f.queue.QueueToClient(svc_stufftext, QByteArray("echo say_team is Private"));
    f.queue.QueueToClient(svc_print, QByteArray("\x03-bob- hello team\n"));
    if (input.flag(5))
        f.queue.QueueToClient(svc_centerprint, QByteArray(1200, 'c'));

    // Byte 255 in the texts that came in (or, from the game, anywhere), against the texts that
    // went to the game.
    qsizetype held = 0;
    qsizetype passed = 0;
    std::optional<quint32> newestServer;
    QByteArrayView record;
    while (input.next(record)) {
        if (record.isEmpty())
            continue;
        const bool fromClient = record.front() == 'C';
        QByteArrayView datagram = record.sliced(1);
        if (datagram.size() > kMaxDatagramSize)
            datagram = datagram.first(kMaxDatagramSize);
        const bool sequenced = !IsConnectionless(datagram);
        if (fromClient) {
            if (sequenced && datagram.size() >= kClientHeaderSize)
                held += bytes255(datagram.sliced(kClientHeaderSize));
            const std::optional<QByteArray> out = FilterClientPacket(f.ctx, datagram);
            MessageSpans in, after;
            if (out && ReadClientMessages(datagram, in))
                check(ReadClientMessages(*out, after),
                      "a client datagram that read no longer reads");
            continue;
        }

        std::optional<bool> stale;
        if (sequenced && datagram.size() >= kServerHeaderSize) {
            const quint32 sequence = ReadSequencedHeader(datagram).sequence;
            stale =
                newestServer && sequence <= *newestServer && *newestServer - sequence < 1u << 16;
            if (!*stale)
                newestServer = sequence;
        }
        if (!sequenced && datagram.size() >= 18 &&
            datagram.sliced(4, 14) == QByteArrayView("client_connect"))
            newestServer.reset();
        MessageSpans in, after;
        const bool reads = sequenced && ReadServerMessages(datagram, in);
        if (reads)
            held += textBytes255(datagram, in);
        const std::optional<QByteArray> out = FilterServerPacket(f.ctx, datagram);
        if (!sequenced || datagram.size() < kServerHeaderSize)
            continue;
        if (!out && reads)
            passed += textBytes255(datagram, in);
        if (*stale)
            check(!out, "a stale server datagram was changed");
        if (!out)
            continue;
        check(out->startsWith(datagram.first(kServerHeaderSize)), "the server header changed");
        check(out->size() < kMaxGameDatagramSize || out->size() <= datagram.size(),
              "a datagram grew past the game's limit");
        if (!reads)
            continue;
        check(ReadServerMessages(*out, after), "a server datagram that read no longer reads");
        passed += textBytes255(*out, after);
        check(passed <= held, "a byte 255 the input did not hold");
        // The commands added are those the received datagram did not hold.
        QByteArrayList added = commands(*out, after);
        for (const QByteArray& command : commands(datagram, in))
            added.removeOne(command);
        for (const QByteArray& command : added)
            check(command.endsWith('\n'), "an added command without its newline");
    }
    return 0;
}
