// Cost per datagram of the two game filters on full-size (1400-byte) datagrams, with the
// switches that make them do the most work on: nick scan, spam guard, both lists filled.
// Run from scripts/bench.sh, which prints the figures with the rest of the relay benchmark.
#include "DemoBlocks.h"
#include "RecordingHost.h"
#include "proxy/ClientFilter.h"
#include "proxy/GamePacket.h"
#include "proxy/ServerFilter.h"

#include <benchmark/benchmark.h>

#include <QtEndian>

namespace {

constexpr qsizetype kSize = 1400;

QByteArray clientHeader() {
    QByteArray header(kClientHeaderSize, '\0');
    qToLittleEndian<quint32>(0x80000011, header.data());
    qToLittleEndian<quint32>(0x80000007, header.data() + 4);
    qToLittleEndian<quint16>(1234, header.data() + 8);
    return header;
}

// Movement as the game sends it many times a second: the filter only looks at the first byte.
// The bytes after it need not read as movement, since they are never read.
QByteArray moveDatagram() {
    QByteArray d = clientHeader() + '\x02';
    while (d.size() < kSize)
        d.append(char(d.size() * 7 & 0x7f));
    return d;
}

// A chat line, the player's new user info and the movement that follows them in the same
// datagram, as the game sends them when the player talks while moving: every message is read,
// nothing swallowed.
QByteArray chatDatagram() {
    QByteArray d = clientHeader() + "\x04say_team \"on my way to the rail\"" + '\0';
    d += char(clc_userinfo);
    while (d.size() < kSize - 16)
        d.append("\\skin\\male/grunt");
    d.truncate(kSize - 16);
    d += '\0';
    d += char(clc_move);
    d.append(5, '\x01');
    d.append(QByteArray("\x00\x10\x40", 3).repeated(3));
    return d;
}

// Fills a server payload up to 1400 bytes with a scoreboard layout, which deathmatch servers
// send beside the frames, and wraps it in a header.
QByteArray fullDatagram(QByteArray payload, quint32 sequence) {
    const qsizetype room = kSize - kServerHeaderSize - payload.size();
    if (room >= 2)
        payload += char(svc_layout) + QByteArray(room - 2, 'x') + '\0';
    else
        payload.append(room, char(svc_nop));
    return ServerDatagram(payload, sequence);
}

QList<QByteArray> demoBlocks() {
    return LoadDemoBlocks(QStringLiteral("libq2_test.dm2")) +
           LoadDemoBlocks(QStringLiteral("libq2_testduel.dm2"));
}

// The recorded games cut as a live server sends them: the payload of each datagram holds one
// frame and the messages that followed it until the next frame, as far as they fit under the
// game's limit. Before the first frame of a level come the datagrams of its signon (server data,
// config strings, baselines), packed as full as the game takes them.
struct Recording {
    QList<QByteArray> framePayloads;
    QList<QByteArray> signonPayloads;
    // Every message of play other than a frame (sounds, effects, prints, layouts, config
    // strings), except those that end a level.
    QList<QByteArray> playMessages;
};

Recording recording() {
    constexpr qsizetype kRoom = kSize - kServerHeaderSize - 2;
    Recording out;
    QByteArray payload;
    bool hasFrame = false;
    bool inPlay = false;
    const auto flush = [&] {
        if (!payload.isEmpty())
            (hasFrame ? out.framePayloads : out.signonPayloads).append(payload);
        payload.clear();
        hasFrame = false;
    };
    MessageSpans messages;
    for (const QByteArray& block : demoBlocks()) {
        const QByteArray datagram = ServerDatagram(block);
        if (!SplitPayload(datagram, kServerHeaderSize, messages))
            continue;
        for (const MessageSpan& message : messages) {
            const QByteArray bytes = datagram.sliced(message.start, message.length);
            const bool frame = message.opcode == svc_frame;
            if (message.opcode == svc_serverdata) {
                flush();
                inPlay = false;
            }
            if ((frame && hasFrame) || payload.size() + bytes.size() > kRoom)
                flush();
            hasFrame = hasFrame || frame;
            inPlay = inPlay || frame;
            payload += bytes;
            if (inPlay && !frame && message.opcode != svc_disconnect &&
                message.opcode != svc_reconnect)
                out.playMessages.append(bytes);
        }
    }
    flush();
    return out;
}

// The payloads as datagrams of one connection, each filled up to 1400 bytes.
QList<QByteArray> fullDatagrams(const QList<QByteArray>& payloads) {
    QList<QByteArray> out;
    quint32 sequence = 1;
    for (const QByteArray& payload : payloads)
        out.append(fullDatagram(payload, sequence++));
    return out;
}

// Server datagrams of live play: one frame each with what followed it, the rest of the 1400
// bytes a scoreboard layout.
QList<QByteArray> liveDatagrams() {
    return fullDatagrams(recording().framePayloads);
}

// Live play at its busiest: each frame followed by as many messages of play as fit in 1400
// bytes, taken in turn from all that the recordings hold: every datagram holds a hundred or so
// sounds, effects and prints to read and filter.
QList<QByteArray> busyDatagrams() {
    constexpr qsizetype kRoom = kSize - kServerHeaderSize - 2;
    Recording game = recording();
    qsizetype next = 0;
    for (QByteArray& payload : game.framePayloads) {
        while (!game.playMessages.isEmpty()) {
            const QByteArray& message = game.playMessages[next];
            if (payload.size() + message.size() > kRoom)
                break;
            payload += message;
            next = (next + 1) % game.playMessages.size();
        }
    }
    return fullDatagrams(game.framePayloads);
}

// The signons of the recorded levels, as the server sends them while the player connects.
QList<QByteArray> signonDatagrams() {
    return fullDatagrams(recording().signonPayloads);
}

// Consecutive recorded datagrams joined whole: some sixteen frames in one datagram, which no
// server sends; it shows what the reading and the state following cost a frame.
QList<QByteArray> packedDatagrams() {
    QList<QByteArray> out;
    quint32 sequence = 1;
    QByteArray payload;
    for (const QByteArray& block : demoBlocks()) {
        if (payload.size() + block.size() > kSize - kServerHeaderSize - 2) {
            out.append(fullDatagram(payload, sequence++));
            payload.clear();
        }
        if (block.size() <= kSize - kServerHeaderSize - 2)
            payload += block;
    }
    return out;
}

void setUp(ProxyFixture& f) {
    f.app.m_bInGame = 1;
    f.app.m_bClientInPlay = 1;
    f.app.m_bNickScan = 1;
    f.app.m_bSpamGuard = 1;
    f.app.m_strNick = QStringLiteral("Nick");
    f.host.nickText = QStringLiteral("Nick");
    f.host.teamList = {QStringLiteral("Nick"), QStringLiteral("bob"), QStringLiteral("carol")};
    f.host.ircRelayList = {QStringLiteral("dave"), QStringLiteral("erin")};
}

// The filters leave a datagram that is not newer than the last one alone, as the game does: each
// pass gets the next sequence number, written over the header's, its reliable bit kept.
void nextSequence(QByteArray& datagram, quint32& sequence) {
    const quint32 reliable = qFromLittleEndian<quint32>(datagram.constData()) & 0x80000000u;
    qToLittleEndian<quint32>(++sequence | reliable, datagram.data());
}

void runClientFilter(benchmark::State& state, QByteArray datagram) {
    ProxyFixture f;
    setUp(f);
    quint32 sequence = 0;
    for (auto _ : state) {
        nextSequence(datagram, sequence);
        benchmark::DoNotOptimize(FilterClientPacket(f.ctx, datagram));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ClientFilter_Move(benchmark::State& state) {
    runClientFilter(state, moveDatagram());
}

void BM_ClientFilter_ChatAndMove(benchmark::State& state) {
    runClientFilter(state, chatDatagram());
}

void runServerFilter(benchmark::State& state, QList<QByteArray> datagrams) {
    ProxyFixture f;
    setUp(f);
    if (datagrams.isEmpty()) {
        state.SkipWithError("no demo under tests/fixtures/demos");
        return;
    }
    qsizetype i = 0;
    quint32 sequence = 0;
    for (auto _ : state) {
        nextSequence(datagrams[i], sequence);
        benchmark::DoNotOptimize(FilterServerPacket(f.ctx, datagrams[i]));
        i = (i + 1) % datagrams.size();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ServerFilter_Game(benchmark::State& state) {
    runServerFilter(state, liveDatagrams());
}

void BM_ServerFilter_Busy(benchmark::State& state) {
    runServerFilter(state, busyDatagrams());
}

void BM_ServerFilter_Signon(benchmark::State& state) {
    runServerFilter(state, signonDatagrams());
}

void BM_ServerFilter_PackedFrames(benchmark::State& state) {
    runServerFilter(state, packedDatagrams());
}

// A short frame datagram that takes queued messages: the delivery path.
void BM_ServerFilter_Inject(benchmark::State& state) {
    ProxyFixture f;
    setUp(f);
    QByteArray datagram = ServerDatagram(frameMessage() + QByteArray(300, char(svc_muzzleflash)));
    quint32 sequence = 0;
    for (auto _ : state) {
        f.queue.QueueToClient(svc_print, "\x03-bob- on my way\n");
        nextSequence(datagram, sequence);
        benchmark::DoNotOptimize(FilterServerPacket(f.ctx, datagram));
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_ClientFilter_Move);
BENCHMARK(BM_ClientFilter_ChatAndMove);
BENCHMARK(BM_ServerFilter_Game);
BENCHMARK(BM_ServerFilter_Busy);
BENCHMARK(BM_ServerFilter_Signon);
BENCHMARK(BM_ServerFilter_PackedFrames);
BENCHMARK(BM_ServerFilter_Inject);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("VX_FIXTURES"))
        qputenv("VX_FIXTURES", VX_FIXTURES_DIR);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
