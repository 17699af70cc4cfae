// What one link sends, read by read through the frame reader and the team dispatch over the
// tests' recording host: a stranger that connects to the listen port and sends whatever it
// likes, hello or not, zero bytes or not, beside one identified teammate. No socket and no window:
// every input runs in-process.
#include "FuzzRecords.h"
#include "RecordingTeamHost.h"
#include "team/TeamCodes.h"
#include "team/TeamDispatch.h"
#include "team/TeamFrameReader.h"
#include "team/TeamMessage.h"

#include <cstdlib>

namespace {

// The Team list mirrors the links: the own nick, then one entry per identified link.
bool teamListMirrorsLinks(const RecordingTeamHost& host) {
    QStringList expected{host.teamList.value(0)};
    for (const TeamLink* link : host.links) {
        if (link->IsIdentified())
            expected.append(link->m_strPeerNick);
    }
    QStringList listed = host.teamList;
    listed.sort(Qt::CaseInsensitive);
    expected.sort(Qt::CaseInsensitive);
    return listed.size() == expected.size() &&
           std::equal(listed.cbegin(), listed.cend(), expected.cbegin(),
                      [](const QString& a, const QString& b) {
                          return a.compare(b, Qt::CaseInsensitive) == 0;
                      });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRecords input(data, size);
    TeamFixture f;
    f.app.m_bInGame = input.flag(0);
    f.app.m_bTTS = input.flag(1);
    f.app.m_bIrc = input.flag(2);
    f.app.m_bCenterprint = input.flag(3);
    f.app.m_bExtSound = input.flag(4);
    if (input.flag(5)) {
        f.app.m_strGameServerAddr = QStringLiteral("10.0.0.5");
        f.app.m_nGameServerPort = 27911;
    }
    if (input.flag(7))
        f.host.ircRelayList = QStringList{QStringLiteral("Carol")};
    RecordingLink& teammate = f.host.addLink(QStringLiteral("amy"));
    RecordingLink& stranger = f.host.addLink();
    if (input.flag(6))
        f.pendingPings.append({&stranger, 0});

    // Each record is one read of at most 512 bytes, cut into messages as the link socket cuts it.
    TeamFrameReader frames;
    QByteArrayView record;
    while (input.next(record) && f.host.IsLinked(&stranger)) {
        const QByteArrayView read = record.first(qMin(record.size(), qsizetype(team::kMaxMessage)));
        const QList<QByteArray> messages =
            read.isEmpty() ? QList<QByteArray>{{}} : frames.Feed(read);
        // What waits for its zero byte stays within one message.
        if (frames.Pending() > team::kMaxMessage)
            std::abort();
        // As the link socket notes it: a peer that ends its messages is a copy of this program.
        stranger.m_bOurCopy = frames.IsFramed();
        for (const QByteArray& bytes : messages) {
            if (bytes.size() > team::kMaxMessage || (frames.IsFramed() && bytes.contains('\0')))
                std::abort();
            const TeamMessage message = ReadTeamMessage(bytes);
            team::DispatchTeamMessage(f.ctx, stranger, message.code, message.payload);
            if (!teamListMirrorsLinks(f.host))
                std::abort();
            // Nothing a link sends is passed on to another link.
            if (!teammate.sent.isEmpty())
                std::abort();
        }
    }
    // What the program says to the team afterwards reaches identified links only.
    const qsizetype before = stranger.sent.size();
    const bool hears = f.host.IsLinked(&stranger) && stranger.IsIdentified();
    team::SendTeamCommand(f.ctx, team::TC_TEXT, QStringLiteral("-Nick- after"));
    if (teammate.sent.size() != 1 || stranger.sent.size() != before + (hears ? 1 : 0))
        std::abort();
    return 0;
}
