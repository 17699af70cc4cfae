#include "team/CListenSocket.h"

#include "app/CTeamProxyDlg.h"

// The window is the parent: however it ends, the listen socket goes with it.
CListenSocket::CListenSocket(CTeamProxyDlg* dlg) : AsyncSocket(dlg), m_pDlg(dlg) {}

void CListenSocket::OnAccept(int) {
    m_pDlg->AcceptTeammate();
}
