#pragma once

#include <QList>
#include <QtGlobal>

class CTeamProxyApp;
class TeamHost;
class TeamLink;

// A ping sent on a link, waiting for its TC_PONG.
struct PingRecord {
    TeamLink* socket;
    quint32 tick;
};

// Everything the team dispatch and the sending walks read and change, passed explicitly.
struct TeamContext {
    CTeamProxyApp& app;
    QList<PingRecord>& pendingPings;
    TeamHost& host;
};
