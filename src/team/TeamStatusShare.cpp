/*
 * Keeps this copy's game state going out to teammates whose links share states, and turns the
 * links' received states into rows for the team list. SetOwn stores the state and either sends it
 * at once or arms the single-shot m_pending, so that sends stay kMinIntervalMs apart; sendOwn
 * always reads m_own, so a state that changes while the timer runs goes out only in its latest
 * form. The one-second sweep resends an unchanged in-game state after kRefreshMs and rebuilds the
 * rows, since staleness grows with time alone. refresh compares fresh rows with m_shown and emits
 * teammatesChanged only when they differ.
 */
#include "team/TeamStatusShare.h"

#include "platform/TickCount.h"
#include "team/TeamCodes.h"
#include "team/TeamHost.h"
#include "team/TeamLink.h"

namespace {

// The team code comes first as a single byte, and the encoded fields follow it.
QByteArray statusMessage(const TeamStatus& status) {
    return char(team::TC_STATE) + EncodeTeamStatus(status);
}

// A link must be identified and must have announced "state"; a flag set on an unidentified link
// does not count.
bool sharesStatus(const TeamLink& link) {
    return link.IsIdentified() && link.m_bSharesStatus;
}

} // namespace

TeamStatusShare::TeamStatusShare(TeamHost& host, QObject* parent) : QObject(parent), m_host(host) {
    m_pending.setSingleShot(true);
    // A coarse timer may fire early, and so send more often than twice a second.
    m_pending.setTimerType(Qt::PreciseTimer);
    connect(&m_pending, &QTimer::timeout, this, &TeamStatusShare::sendOwn);
    connect(&m_sweep, &QTimer::timeout, this, &TeamStatusShare::sweep);
    m_sweep.start(1000);
}

void TeamStatusShare::SetOwn(const TeamStatus& status) {
    // An unchanged state causes no send and does not move the timing.
    if (status == m_own)
        return;
    m_own = status;
    // The armed timer will call sendOwn, which reads m_own when it fires, so storing the new state
    // here is enough.
    if (m_pending.isActive())
        return;
    // Ticks are unsigned, so the difference stays right across a wrap. For example, a send at tick
    // 1000 and a change at tick 1200 give since = 200, and the timer is armed for 350 ms.
    const quint32 since = TickCount() - m_sentTick;
    if (!m_sentOnce || since >= kMinIntervalMs)
        sendOwn();
    else
        m_pending.start(int(kMinIntervalMs - since));
}

void TeamStatusShare::LinkAnnounced(TeamLink& link) {
    // This goes to this one link only and leaves m_sentTick alone. The state may still be the
    // default one, which is not in game.
    if (sharesStatus(link))
        link.Send(statusMessage(m_own));
    refresh();
}

void TeamStatusShare::TeammateChanged(TeamLink& link) {
    // The link must already hold a decoded state, because it is dereferenced here.
    emit teammateChanged(link.m_strPeerNick, *link.m_status);
    refresh();
}

QList<TeammateStatus> TeamStatusShare::Teammates() const {
    QList<TeammateStatus> teammates;
    const quint32 now = TickCount();
    const QList<TeamLink*> links = m_host.TeamLinks();
    for (const TeamLink* link : links) {
        if (!link->IsIdentified())
            continue;
        // Only an in-game state can go stale. With kStaleMs at 10000, a state last received at
        // tick 5000 is stale from tick 15000 onward.
        const bool stale =
            link->m_status && link->m_status->inGame && now - link->m_statusTick >= kStaleMs;
        teammates.append(TeammateStatus{link->m_strPeerNick, link->m_status, stale});
    }
    return teammates;
}

void TeamStatusShare::sendOwn() {
    m_sentOnce = true;
    // The tick is taken before the sends, so the next interval counts from the start of this
    // round.
    m_sentTick = TickCount();
    const QByteArray message = statusMessage(m_own);
    // A failed send forgets its link: walk a copy and skip links that left.
    const QList<TeamLink*> links = m_host.TeamLinks();
    for (TeamLink* link : links) {
        if (m_host.IsLinked(link) && sharesStatus(*link))
            link->Send(message);
    }
}

void TeamStatusShare::sweep() {
    // The sweep runs once a second, so an unchanged state goes again between 5 and 6 seconds after
    // the last send. It is skipped while a throttled send is already waiting.
    if (m_own.inGame && !m_pending.isActive() && TickCount() - m_sentTick >= kRefreshMs)
        sendOwn();
    // Staleness comes with time, not with a message, and links come and go.
    refresh();
}

void TeamStatusShare::refresh() {
    QList<TeammateStatus> now = Teammates();
    if (now == m_shown)
        return;
    m_shown = std::move(now);
    emit teammatesChanged();
}
