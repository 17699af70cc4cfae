/*
 * Tracks wrong team passwords per IPv4 address to delay further hellos, and counts them for one
 * notice shown to the user. RecordFailure updates both the per-address entry and the notice
 * counters. WaitFor turns an entry's failure count and age into the time still to wait, using
 * DelayAfter. Notice formats the counters, passing the claimed nick through ShownNick.
 */
#include "team/GuessThrottle.h"

#include <QHostAddress>

namespace {

constexpr qsizetype kShownNickLength = 32;

} // namespace

quint32 GuessThrottle::DelayAfter(int failures) {
    if (failures <= 0)
        return 0;
    // 100 ms doubled past 30 s after nine failures; no need to shift further.
    if (failures >= 9)
        return kMaxDelayMs;
    // The delay is 100 ms shifted by the failure count: 1 failure gives 200 ms, 3 give 800 ms, and
    // 8 give 25600 ms.
    return qMin(kFirstDelayMs << failures, kMaxDelayMs);
}

bool GuessThrottle::RecordFailure(quint32 address, const QString& nick, quint32 now) {
    auto found = m_sources.find(address);
    if (found == m_sources.end()) {
        // The table is kept at kMaxAddresses by evicting before a new address is added.
        if (m_sources.size() >= kMaxAddresses)
            makeRoom();
        found = m_sources.insert(address, Source());
    }
    Source& source = found.value();
    // A failure more than ten minutes after the last one starts the count again, as WaitFor stops
    // delaying after that long.
    if (source.failures > 0 && now - source.lastTick > kMemoryMs)
        source.failures = 0;
    // The count stops growing where the delay stops growing.
    source.failures = qMin(source.failures + 1, 64);
    source.lastTick = now;

    const bool fresh = m_noticeFailures == 0 || now - m_lastFailureTick > kMemoryMs;
    m_noticeFailures = fresh ? 1 : m_noticeFailures + 1;
    m_lastFailureTick = now;
    m_lastAddress = address;
    // One character more than is shown is kept, so ShownNick can still tell the nick was longer
    // and add "...".
    m_lastNick = nick.left(kShownNickLength + 1);
    return fresh;
}

void GuessThrottle::makeRoom() {
    auto oldest = m_sources.begin();
    for (auto it = m_sources.begin(); it != m_sources.end(); ++it) {
        // The ticks are compared by signed difference, so a tick counter that wrapped still orders
        // correctly. For example, 0x10 minus 0xFFFFFFF0 is +0x20, so 0x10 counts as the newer
        // tick.
        if (int(it->lastTick - oldest->lastTick) < 0)
            oldest = it;
    }
    m_sources.erase(oldest);
}

quint32 GuessThrottle::WaitFor(quint32 address, quint32 now) const {
    const auto found = m_sources.constFind(address);
    if (found == m_sources.cend())
        return 0;
    const quint32 since = now - found->lastTick;
    if (since > kMemoryMs)
        return 0;
    const quint32 delay = DelayAfter(found->failures);
    // For example, after 3 failures and 300 ms since the last one, the delay is 800 ms, so 500 ms
    // remain.
    return since >= delay ? 0 : delay - since;
}

QString GuessThrottle::ShownNick(const QString& nick) {
    QString shown = nick.left(kShownNickLength);
    for (QChar& c : shown) {
        // Control characters become spaces, so a claimed nick cannot break the notice across
        // lines.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u' ';
    }
    return nick.size() > kShownNickLength ? shown + QStringLiteral("...") : shown;
}

QString GuessThrottle::Notice() const {
    const QString nick = ShownNick(m_lastNick);
    if (m_noticeFailures <= 1)
        return QStringLiteral("(Bad password from ") + nick + u')';
    const QString address = QHostAddress(m_lastAddress).toString();
    const QString count = QString::number(m_noticeFailures) + QStringLiteral(" wrong passwords");
    // The address count covers every entry still in the table, including those older than this
    // notice's failures.
    if (m_sources.size() <= 1)
        return u'(' + count + QStringLiteral(" from ") + address + QStringLiteral(", last as \"") +
               nick + QStringLiteral("\")");
    return u'(' + count + QStringLiteral(" from ") + QString::number(m_sources.size()) +
           QStringLiteral(" addresses, last from ") + address + QStringLiteral(" as \"") + nick +
           QStringLiteral("\")");
}
