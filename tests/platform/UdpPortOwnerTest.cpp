/*
 * Tests UdpPortOwner, which tells which user owns the UDP socket bound to a given IPv4 address and
 * port. OwnerInTable is fed table text in the kernel's format and returns the uid of the matching
 * line, or nothing. A wildcard binding matches every address, and in the IPv6 table only wildcard
 * and IPv4-mapped lines count for an IPv4 address. IsOwn compares that owner with the uid given at
 * construction. It reads the live tables, or the file named udp in a given folder, rations lookups
 * of ports it does not know and answers known ones from memory.
 */
#include "platform/UdpPortOwner.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <unistd.h>

namespace {

// Lines as the kernel writes them, trimmed after the uid column.
const char kTable[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid\n"
    " 1364: C817007F:80F9 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000\n"
    " 3291: 00000000:C880 00000000:0000 07 00000000:00000000 00:00000000 00000000 65534\n"
    " 3300: 0100007F:6D05 00000000:0000 07 00000000:00000000 00:00000000 00000000     0\n";
// The test rows below treat each line here as binding a different port: one to the wildcard, one
// to an IPv4-mapped address and one to a plain IPv6 address.
const char kTable6[] =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid\n"
    "12944: 00000000000000000000000000000000:AE35 00000000000000000000000000000000:0000 07 "
    "00000000:00000000 00:00000000 00000000  1001\n"
    "12945: 0000000000000000FFFF00000200007F:AE36 00000000000000000000000000000000:0000 07 "
    "00000000:00000000 00:00000000 00000000  1002\n"
    "12946: 00000000000000000000000001000000:AE37 00000000000000000000000000000000:0000 07 "
    "00000000:00000000 00:00000000 00000000  1003\n";

// Packs four octets into one host-order value with the first octet highest, e.g. ip(127, 0, 0, 1)
// gives 0x7F000001.
constexpr quint32 ip(int a, int b, int c, int d) {
    return quint32(a) << 24 | quint32(b) << 16 | quint32(c) << 8 | quint32(d);
}

} // namespace

class UdpPortOwnerTest : public QObject {
    Q_OBJECT

  private slots:
    void ownerInTable_data() {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<quint32>("address");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("owner"); // -1: none
        QTest::newRow("bound to that address")
            << QByteArray(kTable) << ip(127, 0, 23, 200) << 0x80F9 << 1000;
        QTest::newRow("another address, same port")
            << QByteArray(kTable) << ip(127, 0, 23, 201) << 0x80F9 << -1;
        // Port 0xC880 is bound to the wildcard, so an address that appears nowhere in the table
        // still finds its owner.
        QTest::newRow("the wildcard holds every address")
            << QByteArray(kTable) << ip(127, 9, 9, 9) << 0xC880 << 65534;
        // The port is given in decimal here while the table writes it in hex; uid 0 must come back
        // as 0, not as no owner.
        QTest::newRow("root's socket") << QByteArray(kTable) << ip(127, 0, 0, 1) << 27909 << 0;
        QTest::newRow("no such port") << QByteArray(kTable) << ip(127, 0, 0, 1) << 1 << -1;
        QTest::newRow("dual-stack wildcard")
            << QByteArray(kTable6) << ip(127, 0, 0, 5) << 0xAE35 << 1001;
        QTest::newRow("IPv4-mapped address")
            << QByteArray(kTable6) << ip(127, 0, 0, 2) << 0xAE36 << 1002;
        QTest::newRow("IPv4-mapped, other address")
            << QByteArray(kTable6) << ip(127, 0, 0, 3) << 0xAE36 << -1;
        QTest::newRow("a plain IPv6 address holds no IPv4 one")
            << QByteArray(kTable6) << ip(0, 0, 0, 1) << 0xAE37 << -1;
        // Broken lines are skipped without error. The last piece repeats the root line's address
        // and port but lacks the uid column, so it yields no owner either.
        QTest::newRow("garbage") << QByteArray("1: zz:zz x\n\n:::\n 2: 0100007F:6D05 y")
                                 << ip(127, 0, 0, 1) << 27909 << -1;
    }
    void ownerInTable() {
        QFETCH(QByteArray, table);
        QFETCH(quint32, address);
        QFETCH(int, port);
        QFETCH(int, owner);
        // The port travels through the data as an int and is narrowed here; an empty optional maps
        // to -1 to match the owner column.
        const std::optional<uint> found = UdpPortOwner::OwnerInTable(table, address, quint16(port));
        QCOMPARE(found ? int(*found) : -1, owner);
    }

    // The real tables: a socket of this process is the user's own, one of another user's is not.
    void ownSocketsAreOwn() {
        QUdpSocket socket;
        // Binding to port 0 lets the system pick a free port, read back through localPort().
        QVERIFY(socket.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        UdpPortOwner mine(::getuid());
        QVERIFY(mine.IsOwn(ip(127, 0, 0, 1), socket.localPort()));
        // Any uid other than this process's must not count the socket as its own.
        UdpPortOwner someoneElse(::getuid() + 1);
        QVERIFY(!someoneElse.IsOwn(ip(127, 0, 0, 1), socket.localPort()));
    }

    // Ports nobody knows are looked up a few dozen times a second at most; past that a
    // stranger's datagram is simply not taken, and known answers still are.
    void lookUpsAreRationed() {
        QTemporaryDir folder;
        QFile udp(folder.filePath(QStringLiteral("udp")));
        QVERIFY(udp.open(QIODevice::WriteOnly));
        udp.write(kTable);
        // Adds 200 lines owned by uid 0 for ports 1000 to 1199, in uppercase hex as the kernel
        // writes them, so every one of those lookups would succeed if it were made.
        for (int port = 1000; port < 1200; ++port)
            udp.write(" 1: 00000000:" + QByteArray::number(port, 16).toUpper() +
                      " 00000000:0000 07 00000000:00000000 00:00000000 00000000 0\n");
        udp.close();
        // The folder path makes the owner read this file instead of the live tables; uid 0 makes
        // root's lines its own.
        UdpPortOwner owner(0, QFile::encodeName(folder.path()).constData());
        // Asked before the burst, so its answer is already held when the lookup budget runs out.
        QVERIFY(owner.IsOwn(ip(127, 0, 0, 1), 27909));
        int taken = 0;
        for (quint16 port = 1000; port < 1200; ++port)
            taken += owner.IsOwn(ip(127, 0, 0, 1), port) ? 1 : 0;
        // Every one of them is root's, but only the first few were looked up.
        QVERIFY(taken > 0);
        // Fewer than half of the 200 being taken shows that lookups were cut off, not merely slow.
        QVERIFY(taken < 100);
        QVERIFY(owner.IsOwn(ip(127, 0, 0, 1), 27909));
        // With the file gone, a yes can only come from the remembered answer.
        QFile::remove(udp.fileName());
        // Gone from the table, still answered from memory for a while.
        QVERIFY(owner.IsOwn(ip(127, 0, 0, 1), 27909));
    }
};

QTEST_APPLESS_MAIN(UdpPortOwnerTest)
#include "UdpPortOwnerTest.moc"
