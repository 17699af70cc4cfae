#pragma once

#include "platform/AsyncSocket.h"

class CTeamProxyDlg;

// Accepts teammates' connections on the listen port.
class CListenSocket : public AsyncSocket {
    Q_OBJECT
  public:
    explicit CListenSocket(CTeamProxyDlg* dlg);

  protected:
    void OnAccept(int error) override;

  private:
    CTeamProxyDlg* m_pDlg;
};
