#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QtGlobal>

// The one process-wide list of game messages waiting to enter the stream to the game client: the
// only way the program makes the game run a console command, print a line or centre a message.
// Each item is one complete message: opcode, text, zero byte.
class InjectionQueue {
  public:
    // The largest item: it fits into every datagram eligible for injection (received shorter than
    // kInjectionLengthLimit) without reaching the game's datagram limit, so the queue always
    // moves.
    static constexpr int kMaxItemSize = 980;

    // Appends one message; a print's text starts with its level byte. The text ends at its first
    // zero byte (after the level byte): anything after it would reach the game as further
    // messages of its own. A console command gets the newline that ends it, unless it has one. A
    // print too long for one item is split into several prints of the same level that the game
    // shows in order on one line; a centre print is cut to fit; a console command too long is not
    // queued, since a cut command is a different command.
    void QueueToClient(quint8 opcode, QByteArrayView text);

    // Inserts waiting messages after the 8-byte header of a rebuilt server datagram. The game
    // processes them in the reverse order of queuing, the most recent first, so callers that
    // want lines in a given order queue the last line first. Only as many go in as keep the
    // datagram under the game's limit; they are taken newest first, so that the ones that wait
    // for the next datagram are still processed after the ones delivered now, and before any
    // queued in between.
    void DeliverInto(QByteArray& rebuilt);

    void clear() {
        m_items.clear();
        m_carried = 0;
    }
    bool isEmpty() const { return m_items.isEmpty(); }
    qsizetype size() const { return m_items.size(); }

  private:
    void append(quint8 opcode, QByteArrayView text);

    QList<QByteArray> m_items;
    // How many items at the head are left over from a delivery that could not take them all.
    qsizetype m_carried = 0;
};
