#pragma once

#include <QByteArrayView>
#include <QString>

// One link to a teammate's copy as the team dispatch sees it: what the teammate's first hello
// told, and the writing of one whole message. CTeamSocket is the real one; tests record.
class TeamLink {
  public:
    virtual ~TeamLink() = default;

    // Writes one whole message; a failed send reports the link and forgets it.
    virtual qint64 Send(QByteArrayView message) = 0;
    // A link is anonymous until a first hello with the team password names it. On a sealed
    // link the key exchange has proven the password already, and the hello carries none.
    bool IsIdentified() const { return !m_strPeerNick.isEmpty(); }

    QString m_strPeerNick;
    int m_nPeerPort = 0;
    QString m_strPeerAddr;
    QString m_strPeerPassword;
    // Both copies proved the team password in the key exchange and every message is sealed.
    bool m_bSealed = false;
};
