#include "team/CListenSocket.h"

#include "app/TeamProxyCore.h"

// The core is the parent: however it ends, the listen socket goes with it.
CListenSocket::CListenSocket(TeamProxyCore* core) : AsyncSocket(core), m_pCore(core) {}

void CListenSocket::OnAccept(int) {
    m_pCore->AcceptTeammate();
}
