/*
 * Keeps the Team and IRC relay lists' nicks as Windows-1252 bytes with lowercase copies,
 * converting them again only when either list differs from the previous call's.
 */
#include "proxy/ListedNicks.h"

#include "platform/Win1252.h"

const ListedNicks::Nicks& ListedNicks::For(const QStringList& team, const QStringList& relay) {
    if (team == m_team && relay == m_relay)
        return m_nicks;
    m_team = team;
    m_relay = relay;
    m_nicks.clear();
    for (const QStringList* list : {&m_team, &m_relay}) {
        for (const QString& entry : *list) {
            if (entry.isEmpty())
                continue;
            const QByteArray text = win1252::fromUnicode(entry);
            m_nicks.append({text, text.toLower()});
        }
    }
    return m_nicks;
}
