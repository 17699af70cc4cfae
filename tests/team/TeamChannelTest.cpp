/*
 * Drives two TeamChannel ends, a connector and an acceptor, against each other with no socket in
 * between. Each Side feeds wire bytes through its TeamFrameReader, hands each cut message to
 * Receive, and collects the frames, opened messages and events that each Step reports. exchange()
 * runs the key exchange until neither side writes, after which Wrap seals messages for the other
 * side. The tests cover matching and wrong passwords, tampered or replayed sealed frames, a forged
 * key share, the clear fallback for a Windows peer, and the largest sealed frame.
 */
#include "team/TeamChannel.h"
#include "team/TeamCodes.h"
#include "team/TeamFrameReader.h"
#include "team/TeamMessage.h"

#include <QTest>

using namespace team;
using Role = TeamChannel::Role;
using Event = TeamChannel::Event;
using Frames = QList<QByteArray>;

namespace {

// One side of a link: its channel and the reader that cuts what the other side writes.
struct Side {
    // The channel gets its role, password and own nick at construction, so each test builds fresh
    // Sides and no state carries over between tests.
    Side(Role role, const QString& password, const QString& nick) : channel(role, password, nick) {}
    TeamChannel channel;
    TeamFrameReader reader;
    QList<QByteArray> opened;
    QList<Event> events;

    // Feeds wire bytes as the socket would; returns the frames this side writes in answer.
    Frames take(const QByteArray& wire) {
        Frames out;
        // Feed may return no messages, or several, for one call, depending on how much of a frame
        // the bytes complete.
        for (const QByteArray& message : reader.Feed(wire)) {
            const TeamChannel::Step step = channel.Receive(message);
            out += step.frames;
            opened += step.messages;
            // Only real events are kept, so a test can compare the whole list, for example that it
            // is exactly {Secured}.
            if (step.event != Event::None)
                events.append(step.event);
            // Once the link is secured, the reader takes frames up to kMaxSealedMessage, since
            // sealed frames are larger than clear ones; longestMessageSealsIntoOneFrame depends on
            // this.
            if (step.event == Event::Secured)
                reader.SetLimit(kMaxSealedMessage);
        }
        return out;
    }
};

// Runs the exchange to its end; returns every frame the connector wrote, in order.
Frames exchange(Side& connector, Side& acceptor) {
    // The connector speaks first with its offer. Each round then carries every frame written by
    // one side to the other, until a round produces nothing.
    Frames written{connector.channel.Offer()};
    Frames toConnector = acceptor.take(written.last());
    while (!toConnector.isEmpty()) {
        Frames toAcceptor;
        for (const QByteArray& frame : toConnector)
            toAcceptor += connector.take(frame);
        // Only the connector's frames are collected, its offer first, so
        // replayedSessionOpensNothing can play the connector's side of a session to a new
        // acceptor.
        written += toAcceptor;
        toConnector.clear();
        for (const QByteArray& frame : toAcceptor)
            toConnector += acceptor.take(frame);
    }
    return written;
}

QByteArray text(const QByteArray& line) {
    // A team message is its code byte followed by the payload bytes.
    return char(TC_TEXT) + line;
}

// A sealed frame with one base64 character changed: still base64, no longer what was sealed.
QByteArray altered(QByteArray frame) {
    // The middle character is neither the leading code byte nor the final '\0'. Swapping it
    // between 'A' and 'B' keeps the frame valid base64, so the failure comes from the seal check
    // and not from decoding.
    const qsizetype at = frame.size() / 2;
    frame[at] = frame[at] == 'A' ? 'B' : 'A';
    return frame;
}

} // namespace

class TeamChannelTest : public QObject {
    Q_OBJECT

  private slots:
    // The same password in any alphabet (and either Unicode form of an accent) secures both
    // sides, and sealed team messages go both ways.
    void samePasswordSecuresTheLink_data() {
        QTest::addColumn<QString>("connectorPassword");
        QTest::addColumn<QString>("acceptorPassword");
        QTest::newRow("plain") << QStringLiteral("marzipo") << QStringLiteral("marzipo");
        QTest::newRow("cyrillic") << QStringLiteral(u"Пароль") << QStringLiteral(u"Пароль");
        // An empty password on both ends must still secure the link, so an empty password is not
        // treated as no password.
        QTest::newRow("empty") << QString() << QString();
        // The precomposed é and e plus a combining acute must give the same key, so the password
        // is normalized before it is used.
        QTest::newRow("composed and decomposed accent")
            << QStringLiteral(u"caf\u00e9") << QStringLiteral(u"cafe\u0301");
    }
    void samePasswordSecuresTheLink() {
        QFETCH(QString, connectorPassword);
        QFETCH(QString, acceptorPassword);
        Side connector(Role::Connector, connectorPassword, QStringLiteral("amy"));
        Side acceptor(Role::Acceptor, acceptorPassword, QStringLiteral("bob"));
        exchange(connector, acceptor);
        QCOMPARE(connector.events, QList<Event>{Event::Secured});
        QCOMPARE(acceptor.events, QList<Event>{Event::Secured});
        QVERIFY(connector.channel.IsSecured() && acceptor.channel.IsSecured());
        // After the exchange the connector knows the acceptor's nick from the acceptor's own
        // frames.
        QCOMPARE(connector.channel.ClaimedNick(), QStringLiteral("bob"));

        // The hello's password field is empty: on a sealed link the key exchange has already
        // proved the password.
        const QByteArray hello = char(TC_HELLO) + QByteArray("amy,,127.0.0.1:2791");
        // Ordinary sealed messages draw no answer frames, only opened messages.
        QVERIFY(acceptor.take(connector.channel.Wrap(hello)).isEmpty());
        QVERIFY(connector.take(acceptor.channel.Wrap(text("-bob- hi"))).isEmpty());
        QVERIFY(acceptor.take(connector.channel.Wrap(text("-amy- hi"))).isEmpty());
        QCOMPARE(acceptor.opened, (QList<QByteArray>{hello, text("-amy- hi")}));
        QCOMPARE(connector.opened, QList<QByteArray>{text("-bob- hi")});
    }

    void wrongPasswordIsABadPasswordOnTheAcceptor_data() {
        QTest::addColumn<QString>("acceptorPassword");
        QTest::newRow("other word") << QStringLiteral("marzipan");
        QTest::newRow("case") << QStringLiteral("Marzipo");
        QTest::newRow("same length, other alphabet") << QStringLiteral(u"марзипо");
        QTest::newRow("empty") << QString();
    }
    void wrongPasswordIsABadPasswordOnTheAcceptor() {
        QFETCH(QString, acceptorPassword);
        Side connector(Role::Connector, QStringLiteral("marzipo"), QStringLiteral("carol"));
        Side acceptor(Role::Acceptor, acceptorPassword, QStringLiteral("bob"));
        exchange(connector, acceptor);
        QCOMPARE(acceptor.events, QList<Event>{Event::BadPassword});
        // The acceptor learns the claimed nick even when the password fails, which lets the
        // bad-password notice name it.
        QCOMPARE(acceptor.channel.ClaimedNick(), QStringLiteral("carol"));
        // The connector never hears a confirmation and never seals anything.
        QVERIFY(connector.events.isEmpty());
        QVERIFY(!connector.channel.IsSecured());
        // Wrap returns an empty frame on a channel that is not secured, so nothing leaves in clear
        // by mistake.
        QVERIFY(acceptor.channel.Wrap(text("-bob- hi")).isEmpty());
        QVERIFY(connector.channel.Wrap(text("-carol- hi")).isEmpty());
    }

    // Within a secured link every sealed frame opens once, in the order sent: anything else
    // fails, and nothing after it opens either.
    void alteredReplayedReorderedOrMissingFramesFail_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("altered") << QStringLiteral("altered");
        QTest::newRow("sent twice") << QStringLiteral("replayed");
        QTest::newRow("out of order") << QStringLiteral("reordered");
        QTest::newRow("one left out") << QStringLiteral("missing");
        QTest::newRow("cut short") << QStringLiteral("truncated");
        QTest::newRow("sent back to its sender") << QStringLiteral("reflected");
        QTest::newRow("clear message on a sealed link") << QStringLiteral("clear");
    }
    void alteredReplayedReorderedOrMissingFramesFail() {
        QFETCH(QString, how);
        Side connector(Role::Connector, QStringLiteral("marzipo"), QStringLiteral("amy"));
        Side acceptor(Role::Acceptor, QStringLiteral("marzipo"), QStringLiteral("bob"));
        exchange(connector, acceptor);
        const QByteArray first = connector.channel.Wrap(text("-amy- one"));
        const QByteArray second = connector.channel.Wrap(text("-amy- two"));
        const QByteArray third = connector.channel.Wrap(text("-amy- three"));
        Frames wire;
        QList<QByteArray> expected;
        Side* receiver = &acceptor;
        if (how == u"altered") {
            wire = {first, altered(second), third};
            // The frame before the tampered one has already opened. The tampered one fails the
            // channel, so the untouched third one never opens.
            expected = {text("-amy- one")};
        } else if (how == u"replayed") {
            wire = {first, first, second};
            expected = {text("-amy- one")};
        } else if (how == u"reordered") {
            // expected stays empty: the second frame arriving first fails at once, so no frame
            // opens at all.
            wire = {second, first, third};
        } else if (how == u"missing") {
            wire = {first, third};
            expected = {text("-amy- one")};
        } else if (how == u"truncated") {
            // The first frame is cut short by nine bytes and given a new terminator. It fails to
            // open, and the second frame after it also does not open.
            wire = {first.first(first.size() - 9) + QByteArray(1, '\0'), second};
        } else if (how == u"reflected") {
            // A frame sent back to its own sender must fail, so each direction seals differently.
            receiver = &connector;
            wire = {first};
        } else {
            // A clear frame on a sealed link fails the channel, and the genuine sealed frame that
            // follows is then refused as well.
            wire = {FrameTeamMessage(text("-mallory- hi")), first};
        }
        for (const QByteArray& frame : wire)
            QVERIFY(receiver->take(frame).isEmpty());
        QCOMPARE(receiver->opened, expected);
        QCOMPARE(receiver->events.last(), Event::Failed);
        QVERIFY(!receiver->channel.IsSecured());
        // Failure is final: the channel is no longer secured, and Wrap gives nothing.
        QVERIFY(receiver->channel.Wrap(text("-x- after")).isEmpty());
    }

    // The connector's bytes of one whole session, sent again to a fresh acceptor with the same
    // password: the acceptor's fresh nonce makes the old confirmation worthless.
    void replayedSessionOpensNothing() {
        Side connector(Role::Connector, QStringLiteral("marzipo"), QStringLiteral("amy"));
        Side acceptor(Role::Acceptor, QStringLiteral("marzipo"), QStringLiteral("bob"));
        Frames recorded = exchange(connector, acceptor);
        recorded += connector.channel.Wrap(char(TC_HELLO) + QByteArray("amy,,127.0.0.1:2791"));
        recorded += connector.channel.Wrap(text("-amy- secret plans"));
        // The Wraps added to the recording were never delivered, so the first acceptor has opened
        // nothing yet.
        QCOMPARE(acceptor.opened.size(), 0);

        Side fresh(Role::Acceptor, QStringLiteral("marzipo"), QStringLiteral("bob"));
        for (const QByteArray& frame : recorded)
            fresh.take(frame);
        // Played to a new acceptor, the old frames end in BadPassword rather than Secured, and
        // nothing opens.
        QCOMPARE(fresh.events, QList<Event>{Event::BadPassword});
        QVERIFY(fresh.opened.isEmpty());
        QVERIFY(!fresh.channel.IsSecured());
    }

    // A share that is the identity element would make the key the same for every password.
    void identityShareEndsTheExchange_data() {
        QTest::addColumn<bool>("toConnector");
        QTest::newRow("acceptor sends it") << true;
        QTest::newRow("connector sends it") << false;
    }
    void identityShareEndsTheExchange() {
        QFETCH(bool, toConnector);
        // These 32 zero bytes are the forged share that both rows place inside an otherwise
        // well-formed key-share frame.
        const QByteArray zero(32, '\0');
        Side connector(Role::Connector, QStringLiteral("marzipo"), QStringLiteral("amy"));
        Side acceptor(Role::Acceptor, QStringLiteral("marzipo"), QStringLiteral("bob"));
        const QByteArray offer = connector.channel.Offer();
        const Frames answer = acceptor.take(offer);
        // The acceptor answers the offer with exactly one frame, so the forged frame arrives where
        // a real key share is expected.
        QCOMPARE(answer.size(), 1);
        if (toConnector) {
            // The forged frame has the same shape as a real one, with code byte, base64 body and
            // trailing '\0', so only the share itself can be the reason for the failure.
            const QByteArray forged = char(TC_KEY_SHARE) +
                                      (QByteArray(32, 'n') + zero + "bob").toBase64() +
                                      QByteArray(1, '\0');
            QVERIFY(connector.take(forged).isEmpty());
            QCOMPARE(connector.events, QList<Event>{Event::Failed});
        } else {
            // The acceptor has already answered, so this forged blob arrives as the connector's
            // share, with the zero block first and filler and nick after it.
            const QByteArray blob = zero + QByteArray(24, 'h') + QByteArray(32, 't') + "amy";
            const QByteArray forged = char(TC_KEY_SHARE) + blob.toBase64() + QByteArray(1, '\0');
            QVERIFY(acceptor.take(forged).isEmpty());
            QCOMPARE(acceptor.events, QList<Event>{Event::Failed});
        }
    }

    // How a Windows copy shows itself on either end, and that the link then goes in clear.
    void windowsCopyIsAnOldStylePeer() {
        Side connector(Role::Connector, QStringLiteral("marzipo"), QStringLiteral("amy"));
        const QByteArray offer = connector.channel.Offer();
        // The offer goes out as a ping whose payload starts with kKeyOffer and ends in '\0'.
        QVERIFY(offer.startsWith(char(TC_PING) + QByteArray(kKeyOffer)));
        QVERIFY(offer.endsWith('\0'));
        QVERIFY(connector.channel.IsOffering());
        // A Windows copy's team line to every link is not taken; its pong tells what it is.
        QVERIFY(connector.take(text("-win- hi")).isEmpty());
        QVERIFY(connector.events.isEmpty() && connector.opened.isEmpty());
        connector.take(char(TC_PONG) + QByteArray("win"));
        // The pong's reply marks the peer as old-style. Even then Wrap stays empty until UseClear
        // is called.
        QCOMPARE(connector.events, QList<Event>{Event::OldStylePeer});
        QVERIFY(connector.channel.Wrap(text("-amy- x")).isEmpty());
        connector.channel.UseClear();
        // After UseClear, Wrap gives the plain FrameTeamMessage form, unsealed.
        QCOMPARE(connector.channel.Wrap(text("-amy- x")), FrameTeamMessage(text("-amy- x")));

        Side acceptor(Role::Acceptor, QStringLiteral("marzipo"), QStringLiteral("bob"));
        // A hello that carries the password in clear, with no offer before it, marks the
        // connecting peer as old-style.
        const QByteArray hello = char(TC_HELLO) + QByteArray("win,marzipo,10.0.0.9:2791");
        acceptor.take(hello);
        QCOMPARE(acceptor.events, QList<Event>{Event::OldStylePeer});
        // The clear hello itself is passed on as an opened message, so the dispatcher can still
        // check its password.
        QCOMPARE(acceptor.opened, QList<QByteArray>{hello});
        acceptor.channel.UseClear();
        acceptor.take(text("-win- hi"));
        QCOMPARE(acceptor.opened, (QList<QByteArray>{hello, text("-win- hi")}));
    }

    // The longest team message fits one sealed frame, which the secured reader takes whole.
    void longestMessageSealsIntoOneFrame() {
        Side connector(Role::Connector, QStringLiteral("marzipo"), QStringLiteral("amy"));
        Side acceptor(Role::Acceptor, QStringLiteral("marzipo"), QStringLiteral("bob"));
        exchange(connector, acceptor);
        // The 700-byte text is longer than kMaxMessage allows, so it shows that Wrap cuts the
        // message before sealing.
        const QByteArray longest = text(QByteArray(700, 'x'));
        const QByteArray frame = connector.channel.Wrap(longest);
        // The sealed frame plus its '\0' is exactly one byte over kMaxSealedMessage, and the only
        // '\0' is the last byte, so the frame is not cut early.
        QCOMPARE(frame.size(), kMaxSealedMessage + 1);
        QCOMPARE(frame.indexOf('\0'), frame.size() - 1);
        // The frame arrives in two pieces, and the reader joins them into one message.
        acceptor.take(frame.first(300));
        acceptor.take(frame.sliced(300));
        // What opens is the text cut to kMaxMessage - 1 bytes, the code byte included.
        QCOMPARE(acceptor.opened, QList<QByteArray>{longest.first(kMaxMessage - 1)});
    }
};

QTEST_GUILESS_MAIN(TeamChannelTest)
#include "TeamChannelTest.moc"
