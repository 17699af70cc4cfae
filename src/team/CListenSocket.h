#pragma once

#include "platform/AsyncSocket.h"

class TeamProxyCore;

// Accepts teammates' connections on the listen port.
class CListenSocket : public AsyncSocket {
    Q_OBJECT
  public:
    explicit CListenSocket(TeamProxyCore* core);

  protected:
    void OnAccept(int error) override;

  private:
    TeamProxyCore* m_pCore;
};
