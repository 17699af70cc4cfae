/*
 * Splits link reads into messages. Until the first zero byte, each read is one message capped at
 * m_limit. After that, bytes collect in m_partial across reads and each zero byte ends one
 * message. An overlong body is cut at the limit and its tail is skipped up to the next zero byte.
 */
#include "team/TeamFrameReader.h"

#include "team/TeamCodes.h"

QList<QByteArray> TeamFrameReader::Feed(QByteArrayView bytes) {
    QList<QByteArray> messages;
    qsizetype nul = bytes.indexOf('\0');
    if (!m_framed) {
        if (nul < 0) {
            if (!bytes.isEmpty())
                messages.append(bytes.first(qMin(bytes.size(), m_limit)).toByteArray());
            return messages;
        }
        m_framed = true;
    }
    while (!bytes.isEmpty()) {
        nul = bytes.indexOf('\0');
        const QByteArrayView piece = nul < 0 ? bytes : bytes.first(nul);
        if (!m_skipping) {
            const qsizetype room = m_limit - m_partial.size();
            m_partial.append(piece.first(qMin(piece.size(), room)));
            m_skipping = piece.size() > room;
        }
        if (nul < 0)
            break;
        // A zero byte right after an already delivered overlong body, or two zero bytes in a row,
        // leaves m_partial empty and gives nothing.
        if (!m_partial.isEmpty())
            messages.append(m_partial);
        m_partial.clear();
        m_skipping = false;
        bytes = bytes.sliced(nul + 1);
    }
    if (m_skipping && !m_partial.isEmpty()) {
        // The message is as long as a message may be: deliver it now, drop the rest later.
        messages.append(m_partial);
        m_partial.clear();
    }
    return messages;
}
