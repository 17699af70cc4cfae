#include "team/CTeamSocket.h"

#include "app/TeamProxyCore.h"
#include "team/TeamCodes.h"
#include "team/TeamContext.h"
#include "team/TeamDispatch.h"
#include "team/TeamMessage.h"

// The core is the parent: however it ends, its links go with it.
CTeamSocket::CTeamSocket(TeamProxyCore* core) : AsyncSocket(core), m_pCore(core) {
    m_rxBuffer.resize(team::kMaxMessage);
}

qint64 CTeamSocket::Send(QByteArrayView message) {
    qint64 n = AsyncSocket::Send(FrameTeamMessage(message));
    if (n < 0)
        OnClose(LastError());
    return n;
}

void CTeamSocket::OnReceive(int) {
    // Any traffic shows the teammate is there.
    m_heardTick = TeamProxyCore::TickCount();
    m_bProbed = false;
    qint64 n = Receive(m_rxBuffer.data(), team::kMaxMessage);
    // A failed read is an empty message, whose unlisted code 0 drops the link.
    const QList<QByteArray> messages =
        n > 0 ? m_frames.Feed(QByteArrayView(m_rxBuffer.constData(), n)) : QList<QByteArray>{{}};
    for (const QByteArray& bytes : messages) {
        // A message may end the link; the dispatch ignores what follows on a link that left.
        TeamMessage message = ReadTeamMessage(bytes);
        TeamContext ctx = m_pCore->TeamContextFor();
        team::DispatchTeamMessage(ctx, *this, message.code, message.payload);
    }
}

void CTeamSocket::OnConnect(int error) {
    m_pCore->OnTeammateConnected(this, error);
}

void CTeamSocket::OnClose(int error) {
    m_pCore->OnLinkClosed(this, error);
}
