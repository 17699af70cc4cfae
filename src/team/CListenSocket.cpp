#include "team/CListenSocket.h"

#include "app/CTeamProxyDlg.h"

void CListenSocket::OnAccept(int) {
    m_pDlg->AcceptTeammate();
}
