// The client command filter over a run of datagrams from the game client, with the settings a
// hand-edited vx.ini may hold.
#include "FuzzRecords.h"
#include "RecordingHost.h"
#include "proxy/ClientFilter.h"
#include "proxy/GamePacket.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRecords input(data, size);
    ProxyFixture f;
    f.app.m_bInGame = input.flag(0);
    f.app.m_bTTS = input.flag(1);
    f.app.m_bExtSound = input.flag(2);
    // SAY_TEAM and CENTERPRINT as read from the file: anything from -2 to 5.
    f.app.m_nSayTeam = int(input.switches() >> 4 & 7) - 2;
    f.app.m_bCenterprint = input.flag(7) ? 7 : 1;
    f.app.m_strNick = QStringLiteral("Nick");
    f.app.m_strGameServerAddr = QStringLiteral("10.0.0.5");
    f.app.m_nGameServerPort = 27910;
    f.host.teamList = {QStringLiteral("Nick"), QStringLiteral("bob")};

    QByteArrayView datagram;
    while (input.next(datagram)) {
        if (datagram.size() > kMaxDatagramSize)
            datagram = datagram.first(kMaxDatagramSize);
        const std::optional<QByteArray> out = FilterClientPacket(f.ctx, datagram);
        // What goes on to the server keeps the client's header and is never longer than what came.
        if (out && (out->size() > qMax(datagram.size(), qsizetype(kClientHeaderSize + 1)) ||
                    !out->startsWith(datagram.first(kClientHeaderSize))))
            std::abort();
    }
    return 0;
}
