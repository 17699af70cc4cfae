#include "proxy/SuppressionWindow.h"

#include "proxy/GamePacket.h"
#include "proxy/ReusedBuffer.h"

namespace {

// A sequence this far or further behind the newest one belongs to a new connection, not to a
// late datagram of this one.
constexpr quint32 kLateRange = 1u << 16;

} // namespace

Taken TakeSequenced(SuppressionWindow& window, bool fromServer, QByteArrayView datagram,
                    qsizetype reliableEnd) {
    SuppressionWindow::Direction& sender = fromServer ? window.server : window.client;
    SuppressionWindow::Direction& receiver = fromServer ? window.client : window.server;
    const qsizetype headerSize = fromServer ? kServerHeaderSize : kClientHeaderSize;
    const SequencedHeader header = ReadSequencedHeader(datagram);
    if (sender.seen && header.sequence <= sender.newest) {
        if (sender.newest - header.sequence < kLateRange)
            return {Arrival::Stale, headerSize};
        sender = SuppressionWindow::Direction();
    }
    sender.seen = true;
    sender.newest = header.sequence;
    receiver.acknowledgedParity = header.reliableAcknowledged;
    if (!header.reliable)
        return {Arrival::Unreliable, headerSize};
    // The sender starts a new reliable message only once the last one is acknowledged; until
    // then whatever it sends as reliable is that message again, in front of anything new.
    const QByteArrayView payload = datagram.sliced(qMin<qsizetype>(headerSize, datagram.size()));
    if (sender.sentParity != sender.acknowledgedParity && !sender.lastReliable.isEmpty() &&
        payload.startsWith(sender.lastReliable))
        return {Arrival::ResentReliable, headerSize + sender.lastReliable.size()};
    sender.sentParity = !sender.sentParity;
    const qsizetype end = qBound(headerSize, reliableEnd, datagram.size());
    CopyIntoBuffer(sender.lastReliable, datagram.sliced(headerSize, end - headerSize));
    return {Arrival::NewReliable, end};
}
