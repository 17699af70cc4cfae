#pragma once

#include "team/TeamCodes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// Cuts what one link delivers into team messages. This program ends every message it writes
// with a zero byte; a Windows copy cuts each read at its first zero byte, so it still reads
// one message per read. Windows copies write no terminator and read one message per read.
// So a link starts out read that way: each read is one message (cut at a zero byte, at most
// 512 bytes). Once a zero byte has arrived the peer is known to end its messages, and from that
// byte on a message is whatever lies before its zero byte, however the network cut or glued
// the reads.
class TeamFrameReader {
  public:
    // One read off the link: the whole messages it completes, in order. A message longer than
    // the limit (team::kMaxMessage unless raised) is cut there and the rest of it, up to its zero
    // byte, is dropped. An empty message (a lone zero byte) carries nothing and gives nothing: it
    // is the terminator of a message whose body an earlier read already delivered.
    QList<QByteArray> Feed(QByteArrayView bytes);

    // True once a zero byte has arrived on the link.
    bool IsFramed() const { return m_framed; }
    // The bytes of an unfinished message held back for the next read.
    qsizetype Pending() const { return m_partial.size(); }
    // A secured link's sealed messages are longer than the old ones (team::kMaxSealedMessage).
    void SetLimit(qsizetype limit) { m_limit = limit; }
    qsizetype Limit() const { return m_limit; }

  private:
    bool m_framed = false;
    qsizetype m_limit = team::kMaxMessage;
    // Set while the rest of an overlong message is being dropped.
    bool m_skipping = false;
    QByteArray m_partial;
};
