// The server stream filter over a run of datagrams from the game server, with messages waiting
// in the injection queue and nicks in both lists, so delivery and highlighting both run.
#include "FuzzRecords.h"
#include "RecordingHost.h"
#include "proxy/GamePacket.h"
#include "proxy/ServerFilter.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRecords input(data, size);
    ProxyFixture f;
    f.app.m_bInGame = input.flag(0);
    f.app.m_bClientInPlay = input.flag(1);
    f.app.m_bSpamGuard = input.flag(2);
    f.app.m_bNickScan = input.flag(3);
    f.app.m_bTTS = input.flag(4);
    f.host.nickText = QStringLiteral("Nick");
    f.host.teamList = {QStringLiteral("Nick"), QStringLiteral("bob"), QStringLiteral("a")};
    if (input.flag(6))
        f.host.teamList.append(QString::fromLatin1("\xe9l\xe8ve"));
    f.host.ircRelayList = {QStringLiteral("carol"), QStringLiteral("bob")};
    f.queue.QueueToClient(svc_print, QByteArray("\x03-bob- hello team\n"));
    f.queue.QueueToClient(svc_stufftext, QByteArray("play vx/cue.wav"));
    f.queue.QueueToClient(svc_centerprint, QByteArray("-bob- hello team\n"));
    if (input.flag(7))
        f.queue.QueueToClient(svc_print, QByteArray(1, '\x02') + QByteArray(2000, 'x'));

    QByteArrayView datagram;
    while (input.next(datagram)) {
        if (datagram.size() > kMaxDatagramSize)
            datagram = datagram.first(kMaxDatagramSize);
        const std::optional<QByteArray> out = FilterServerPacket(f.ctx, datagram);
        // Whatever was injected, the game must still take the datagram.
        if (out && out->size() >= kMaxGameDatagramSize && out->size() > datagram.size())
            std::abort();
    }
    return 0;
}
