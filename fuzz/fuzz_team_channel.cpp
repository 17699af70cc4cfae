// What a link carries beneath the team messages, read by read, through the frame reader and the
// link's channel (key exchange, then sealed messages). Switch bit 0 clear: a stranger sends an
// accepting copy whatever it likes; the link is never secured, and the channel writes nothing
// but whole frames that fit one read. Bit 0 set: two channels with the same password run the
// exchange, then the connecting side's sealed messages pass a man in the middle who, record by
// record, passes one on, drops it, repeats it, alters a byte, holds it back behind the next or
// slips bytes of its own in first. Whatever the accepting side opens is the messages as sent,
// in order, each once; after a failure nothing more opens.
#include "FuzzRecords.h"
#include "team/TeamChannel.h"
#include "team/TeamCodes.h"
#include "team/TeamFrameReader.h"
#include "team/TeamMessage.h"

#include <cstdlib>
#include <optional>

namespace {

using Role = TeamChannel::Role;
using Event = TeamChannel::Event;

const QString kPassword = QStringLiteral("marzipo");

void check(bool condition) {
    if (!condition)
        std::abort();
}

// One side: its channel and the reader of what reaches it.
struct Side {
    Side(Role role, const QString& nick) : channel(role, kPassword, nick) {}
    TeamChannel channel;
    TeamFrameReader reader;
    QList<QByteArray> opened;

    QList<QByteArray> take(QByteArrayView wire, bool allowClear) {
        QList<QByteArray> written;
        for (const QByteArray& message : reader.Feed(wire)) {
            const TeamChannel::Step step = channel.Receive(message);
            for (const QByteArray& frame : step.frames) {
                // One frame, ending with its only zero byte, that a Windows copy reads whole.
                check(frame.size() <= team::kMaxMessage && frame.indexOf('\0') == frame.size() - 1);
                written.append(frame);
            }
            opened += step.messages;
            if (step.event == Event::Secured)
                reader.SetLimit(team::kMaxSealedMessage);
            if (step.event == Event::OldStylePeer && allowClear)
                channel.UseClear();
        }
        return written;
    }
};

void stranger(FuzzRecords& input) {
    Side acceptor(Role::Acceptor, QStringLiteral("bob"));
    QByteArrayView record;
    while (input.next(record)) {
        acceptor.take(record.first(qMin(record.size(), qsizetype(team::kMaxMessage))),
                      input.flag(1));
        // Nobody without the password gets a link secured.
        check(!acceptor.channel.IsSecured());
        check(acceptor.reader.Pending() <= team::kMaxMessage);
    }
}

void manInTheMiddle(FuzzRecords& input) {
    Side connector(Role::Connector, QStringLiteral("amy"));
    Side acceptor(Role::Acceptor, QStringLiteral("bob"));
    QList<QByteArray> toConnector = acceptor.take(connector.channel.Offer(), false);
    while (!toConnector.isEmpty()) {
        QList<QByteArray> toAcceptor;
        for (const QByteArray& frame : toConnector)
            toAcceptor += connector.take(frame, false);
        toConnector.clear();
        for (const QByteArray& frame : toAcceptor)
            toConnector += acceptor.take(frame, false);
    }
    check(connector.channel.IsSecured() && acceptor.channel.IsSecured());

    QList<QByteArray> sent;
    std::optional<QByteArray> held;
    bool failed = false;
    auto deliver = [&](QByteArrayView wire) {
        const qsizetype before = acceptor.opened.size();
        acceptor.take(wire, false);
        check(!failed || acceptor.opened.size() == before);
        failed = failed || !acceptor.channel.IsSecured();
    };
    QByteArrayView record;
    while (input.next(record)) {
        const quint8 op = record.isEmpty() ? 0 : quint8(record[0]) % 6;
        const QByteArrayView rest = record.isEmpty() ? record : record.sliced(1);
        QByteArray message = char(team::TC_TEXT) + QByteArray::number(sent.size()) + ' ';
        message += rest.first(qMin(rest.size(), qsizetype(600)));
        QByteArray wire = connector.channel.Wrap(message);
        QByteArray plain = FrameTeamMessage(message);
        plain.chop(1);
        sent.append(plain);
        switch (op) {
        case 0:
            deliver(wire);
            break;
        case 1:
            break;
        case 2:
            deliver(wire);
            deliver(wire);
            break;
        case 3:
            if (rest.size() >= 2) {
                const qsizetype at = quint8(rest[0]) % (wire.size() - 1);
                wire[at] = char(wire[at] ^ (quint8(rest[1]) | 1));
            }
            deliver(wire);
            break;
        case 4:
            if (held) {
                deliver(wire);
                deliver(*held);
                held.reset();
            } else {
                held = wire;
            }
            break;
        default:
            deliver(rest);
            deliver(wire);
            break;
        }
        // What opened is what was sent, in order, each once.
        check(acceptor.opened.size() <= sent.size());
        for (qsizetype i = 0; i < acceptor.opened.size(); ++i)
            check(acceptor.opened[i] == sent[i]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRecords input(data, size);
    if (input.flag(0))
        manInTheMiddle(input);
    else
        stranger(input);
    return 0;
}
