#pragma once

#include "team/TeamStatus.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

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

    // Set once a message ending with a zero byte has arrived: the peer is a copy of this program.
    bool m_bOurCopy = false;
    // What the peer announced with TC_FEATURES.
    bool m_bSharesStatus = false;
    // Text other than hellos travels in UTF-8 from the TC_FEATURES that says "utf8" on: this
    // copy's after it sent its own, the peer's after the peer's arrived.
    bool m_bOwnUtf8 = false;
    bool m_bPeerUtf8 = false;
    // The teammate's newest state and when it came (TickCount), once one has.
    std::optional<TeamStatus> m_status;
    quint32 m_statusTick = 0;
};
