#pragma once

#include "team/TeamStatus.h"

#include <QList>
#include <QObject>
#include <QTimer>

class TeamHost;
class TeamLink;

// Shares this copy's state with the teammates whose copies announced "state", and keeps theirs
// for the team list and "p:team". A change goes out at most twice a second; while in game an
// unchanged state is sent again every few seconds, so that a teammate whose state stops coming
// can be shown as stale.
class TeamStatusShare : public QObject {
    Q_OBJECT
  public:
    // A little over half a second: no second holds three, even with some jitter on the way.
    static constexpr quint32 kMinIntervalMs = 550;
    static constexpr quint32 kRefreshMs = 5000;
    static constexpr quint32 kStaleMs = 10000;

    explicit TeamStatusShare(TeamHost& host, QObject* parent = nullptr);

    // This copy's state as the game relay follows it.
    void SetOwn(const TeamStatus& status);
    const TeamStatus& Own() const { return m_own; }
    // A link announced what it speaks: one that shares states gets this copy's at once.
    void LinkAnnounced(TeamLink& link);
    // A linked teammate's state changed.
    void TeammateChanged(TeamLink& link);
    // Every identified linked teammate, in link order.
    QList<TeammateStatus> Teammates() const;

  signals:
    // A teammate's state changed, or went stale or fresh again.
    void teammatesChanged();
    // A teammate's state changed: the line that tells it.
    void teammateChanged(const QString& nick, const TeamStatus& status);

  private:
    void sendOwn();
    void sweep();
    // Tells of the rows once each time they look different.
    void refresh();

    TeamHost& m_host;
    TeamStatus m_own;
    bool m_sentOnce = false;
    quint32 m_sentTick = 0;
    QTimer m_pending;
    QTimer m_sweep;
    // The rows as last told.
    QList<TeammateStatus> m_shown;
};
