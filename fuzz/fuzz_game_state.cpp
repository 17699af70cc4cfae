// The game state follower over a run of datagrams from the game server, in any order, with any
// frames missing, as the server filter feeds it (the game drops a datagram older than one it has);
// records that begin with 'C' are commands typed in the game (p:loc and team lines) in between.
// Checked against a reference that keeps every frame: the follower's state is that of its newest
// frame exactly when the game could rebuild it.
#include "FuzzRecords.h"
#include "RecordingHost.h"
#include "proxy/ClientFilter.h"
#include "proxy/GamePacket.h"
#include "proxy/MessageReader.h"
#include "proxy/ServerFilter.h"
#include "proxy/ServerMessageReader.h"
#include "proxy/TeamReports.h"

#include <cstdlib>
#include <map>

namespace {

// Every frame ever taken in this level, by number: whether it could be rebuilt, and its state.
struct Reference {
    std::map<qint32, std::pair<bool, PlayerState>> frames;
    std::optional<qint32> newest;

    // A base is held while no later frame has taken its slot of the client's sixteen.
    bool holds(qint32 base) const {
        const auto found = frames.find(base);
        if (found == frames.end() || !found->second.first)
            return false;
        for (auto it = std::next(found); it != frames.end(); ++it)
            if ((it->first - base) % GameStateFollower::kBackupFrames == 0)
                return false;
        return true;
    }

    // The newest server sequence passed to the game, which drops older ones; one far behind is a
    // new connection's.
    std::optional<quint32> newestSequence;
    bool takes(QByteArrayView datagram) {
        const quint32 sequence = ReadSequencedHeader(datagram).sequence;
        if (newestSequence && sequence <= *newestSequence && *newestSequence - sequence < 1u << 16)
            return false;
        newestSequence = sequence;
        return true;
    }

    void follow(QByteArrayView datagram, const MessageSpans& spans) {
        for (const MessageSpan& span : spans) {
            if (span.opcode == svc_serverdata || span.opcode == svc_disconnect) {
                frames.clear();
                newest.reset();
                continue;
            }
            if (span.opcode != svc_frame)
                continue;
            MessageReader in(datagram.sliced(span.start, span.length), 1);
            FrameHeader header;
            PlayerState probe;
            ReadFrame(in, header, probe);
            if (newest && header.serverFrame <= *newest)
                continue;
            bool valid = header.deltaFrame <= 0 || holds(header.deltaFrame);
            PlayerState state;
            if (header.deltaFrame > 0 && valid)
                state = frames[header.deltaFrame].second;
            MessageReader again(datagram.sliced(span.start, span.length), 1);
            valid = ReadFrame(again, header, state) && valid;
            frames[header.serverFrame] = {valid, valid ? state : PlayerState()};
            newest = header.serverFrame;
        }
    }

    const PlayerState* player() const {
        if (!newest)
            return nullptr;
        const auto& [valid, state] = frames.at(*newest);
        return valid ? &state : nullptr;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRecords input(data, size);
    ProxyFixture f;
    f.app.m_bInGame = input.flag(0);
    f.app.m_bClientInPlay = input.flag(1);
    f.app.m_nSayTeam = 1;
    f.host.nickText = QStringLiteral("Nick");
    Reference reference;

    QByteArrayView record;
    while (input.next(record)) {
        if (record.size() > kMaxDatagramSize)
            record = record.first(kMaxDatagramSize);
        if (record.startsWith('C')) {
            // Commands never write files here, and a disconnect's reset is the filter's own test.
            QByteArray command = record.sliced(1).toByteArray();
            if (command.toLower().contains("save") || command.toLower().contains("disconnect"))
                continue;
            const QByteArray datagram = QByteArray(kClientHeaderSize, '\x01') +
                                        char(clc_stringcmd) + command.replace('\0', ' ') + '\0';
            f.suppression.client = SuppressionWindow::Direction();
            FilterClientPacket(f.ctx, datagram);
            continue;
        }
        MessageSpans spans;
        const bool reads = !IsConnectionless(record) && ReadServerMessages(record, spans);
        FilterServerPacket(f.ctx, record);
        if (!IsConnectionless(record) && record.size() >= kServerHeaderSize &&
            reference.takes(record) && reads)
            reference.follow(record, spans);
        if (IsConnectionless(record) && record.size() >= 18 &&
            record.sliced(4, 14) == QByteArrayView("client_connect"))
            reference = Reference();

        const PlayerState* player = f.reports.gameState.Player();
        const PlayerState* expected = reference.player();
        if (bool(player) != bool(expected) || (player && !(*player == *expected)))
            std::abort();
        // Every macro says something, and nothing that could end or split a line. (A location
        // may itself be named "%l": its text is then the macro's own.)
        for (const char* macro : {"%h", "%a", "%w", "%W", "%l", "%d"}) {
            const QString value = ExpandTeamMacros(f.ctx, QString::fromLatin1(macro));
            if (value.isEmpty())
                std::abort();
            for (const QChar c : value)
                if (c.unicode() < 0x20)
                    std::abort();
        }
    }
    return 0;
}
