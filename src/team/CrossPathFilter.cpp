#include "team/CrossPathFilter.h"

bool CrossPathFilter::Admit(Path path, quint8 code, const QString& payload, quint32 now) {
    // Arrivals are kept in the order they came, so the expired ones are at the front.
    qsizetype expired = 0;
    while (expired < m_unmatched.size() && now - m_unmatched[expired].tick > kWindowMs)
        ++expired;
    m_unmatched.remove(0, expired);

    const QString message = QChar(ushort(code)) + payload;
    for (qsizetype i = 0; i < m_unmatched.size(); ++i) {
        if (m_unmatched[i].path != path && m_unmatched[i].message == message) {
            m_unmatched.removeAt(i);
            return false;
        }
    }
    if (m_unmatched.size() >= kMaxRemembered)
        m_unmatched.removeFirst();
    m_unmatched.append({path, message, now});
    return true;
}
