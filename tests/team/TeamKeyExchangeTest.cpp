/*
 * Checks a password-bound key exchange between a connector and an acceptor. Each side hands out a
 * nonce, then calls Start with the peer's nonce to produce its share. It then calls Finish with
 * the peer's share and both nicks, after which it offers a Confirmation for the peer, checks the
 * peer's with Confirms, and holds two 32-byte keys, one per direction. The tests follow that call
 * order, and bad input makes Start or Finish return false.
 */
#include "team/TeamKeyExchange.h"

#include <QTest>

#include <cstring>

using Role = TeamKeyExchange::Role;

namespace {

// Both sides up to their shares, nonces swapped as the link swaps them.
void start(TeamKeyExchange& connector, TeamKeyExchange& acceptor) {
    // The connector's nonce is read before either Start, so each side gets the other's nonce, just
    // as the link exchanges them.
    const QByteArray c = connector.Nonce();
    QVERIFY(connector.Start(acceptor.Nonce()));
    QVERIFY(acceptor.Start(c));
}

} // namespace

class TeamKeyExchangeTest : public QObject {
    Q_OBJECT

  private slots:
    void samePasswordGivesMirroredKeysAndConfirmations() {
        TeamKeyExchange connector(Role::Connector, QStringLiteral("marzipo"));
        TeamKeyExchange acceptor(Role::Acceptor, QStringLiteral("marzipo"));
        start(connector, acceptor);
        // Both sides pass the connector's nick first and the acceptor's second, so both bind the
        // same pair.
        QVERIFY(connector.Finish(acceptor.Share(), "amy", "bob"));
        QVERIFY(acceptor.Finish(connector.Share(), "amy", "bob"));
        QVERIFY(acceptor.Confirms(connector.Confirmation()));
        QVERIFY(connector.Confirms(acceptor.Confirmation()));
        // Each side's confirmation is its own: one sent back to its sender proves nothing.
        QVERIFY(!connector.Confirms(connector.Confirmation()));
        QVERIFY(!acceptor.Confirms(acceptor.Confirmation()));
        // The connector's outgoing key is the acceptor's incoming key and the other way round,
        // while one side's two keys differ, so each direction has its own key.
        QCOMPARE(std::memcmp(connector.OutgoingKey(), acceptor.IncomingKey(), 32), 0);
        QCOMPARE(std::memcmp(acceptor.OutgoingKey(), connector.IncomingKey(), 32), 0);
        QVERIFY(std::memcmp(connector.OutgoingKey(), connector.IncomingKey(), 32) != 0);
    }

    // What each side binds into the key: a difference anywhere fails the confirmation.
    void anyDifferenceFailsTheConfirmation_data() {
        // Each row changes one input on the acceptor's side only; the connector keeps "marzipo"
        // and the nick "amy".
        QTest::addColumn<QString>("acceptorPassword");
        QTest::addColumn<QByteArray>("acceptorSeesConnectorNick");
        QTest::newRow("other password") << QStringLiteral("marzipan") << QByteArray("amy");
        // Passwords are compared with case: a capital first letter alone is enough to fail.
        QTest::newRow("password differs in case") << QStringLiteral("Marzipo") << QByteArray("amy");
        QTest::newRow("nick changed on the way") << QStringLiteral("marzipo") << QByteArray("eve");
    }
    void anyDifferenceFailsTheConfirmation() {
        QFETCH(QString, acceptorPassword);
        QFETCH(QByteArray, acceptorSeesConnectorNick);
        TeamKeyExchange connector(Role::Connector, QStringLiteral("marzipo"));
        TeamKeyExchange acceptor(Role::Acceptor, acceptorPassword);
        start(connector, acceptor);
        QVERIFY(connector.Finish(acceptor.Share(), "amy", "bob"));
        // Finish itself still succeeds with a mismatched input; only the confirmations reveal the
        // mismatch, and they do so in both directions.
        QVERIFY(acceptor.Finish(connector.Share(), acceptorSeesConnectorNick, "bob"));
        QVERIFY(!acceptor.Confirms(connector.Confirmation()));
        QVERIFY(!connector.Confirms(acceptor.Confirmation()));
    }

    // Shares that would fix the shared point whatever the password, or are no point at all.
    void badSharesAreRefused_data() {
        QTest::addColumn<QByteArray>("share");
        // The rows cover the identity element, a non-canonical encoding, and lengths one byte off
        // 32 each way.
        QTest::newRow("identity element") << QByteArray(32, '\0');
        QTest::newRow("not canonical") << QByteArray(32, '\xff');
        QTest::newRow("short") << QByteArray(31, '\x01');
        QTest::newRow("long") << QByteArray(33, '\x01');
    }
    void badSharesAreRefused() {
        QFETCH(QByteArray, share);
        TeamKeyExchange connector(Role::Connector, QStringLiteral("marzipo"));
        TeamKeyExchange acceptor(Role::Acceptor, QStringLiteral("marzipo"));
        start(connector, acceptor);
        QVERIFY(!connector.Finish(share, "amy", "bob"));
        // A refused Finish leaves no confirmation, and afterwards Confirms accepts nothing.
        QVERIFY(connector.Confirmation().isEmpty());
        QVERIFY(!connector.Confirms(QByteArray(32, '\0')));
    }

    void freshNoncesAndSharesEveryTime() {
        TeamKeyExchange a(Role::Connector, QStringLiteral("marzipo"));
        TeamKeyExchange b(Role::Connector, QStringLiteral("marzipo"));
        // Two objects with the same role and password still draw different nonces and, when
        // started from the same peer nonce, different shares.
        QVERIFY(a.Nonce() != b.Nonce());
        TeamKeyExchange peer(Role::Acceptor, QStringLiteral("marzipo"));
        QVERIFY(a.Start(peer.Nonce()));
        QVERIFY(b.Start(peer.Nonce()));
        QVERIFY(a.Share() != b.Share());
        // Start works once per object; a second call is refused.
        QVERIFY(!a.Start(peer.Nonce()));
        // With an empty password, Start is refused even when given a 16-byte nonce.
        QVERIFY(!TeamKeyExchange(Role::Acceptor, QString()).Start(QByteArray(16, 'n')));
    }
};

QTEST_GUILESS_MAIN(TeamKeyExchangeTest)
#include "TeamKeyExchangeTest.moc"
