/*
 * Checks that ReadClientMessages splits a client datagram, past its header, into message spans,
 * each with an opcode, start and length, and that ReadStringCommand gets a command's text from a
 * clc_stringcmd span. Each datagram of a recorded session must read through, with spans running
 * end to end from kClientHeaderSize to the datagram's size. Table rows put a payload behind a
 * fixed 10-byte header and compare each span's slice with the expected messages. Refused rows must
 * make the reader return false.
 */
#include "proxy/ClientMessageReader.h"

#include "CaptureRecords.h"
#include "GameMessages.h"

#include <QTest>

namespace {

const QByteArray kHeader("\x07\x00\x00\x80\x06\x00\x00\x00\x9a\x42", 10);

// Builds a clc_stringcmd message from the opcode byte, the text and a closing zero byte, so "say
// hi" gives 8 bytes.
QByteArray command(const QByteArray& text) {
    return char(clc_stringcmd) + text + '\0';
}

} // namespace

class ClientMessageReaderTest : public QObject {
    Q_OBJECT

  private slots:
    // Everything the real game sent in the recorded session reads to its end, and its chat
    // commands are found as commands.
    void realSession() {
        int datagrams = 0;
        QByteArrayList commands;
        for (const QByteArray& datagram : CaptureDatagrams(true)) {
            // Only sequenced datagrams go through the reader.
            if (IsConnectionless(datagram))
                continue;
            ++datagrams;
            MessageSpans spans;
            QVERIFY2(ReadClientMessages(datagram, spans), datagram.toHex().constData());
            // Each span must start exactly where the one before it ended, so no byte is skipped or
            // read twice.
            qsizetype at = kClientHeaderSize;
            for (const MessageSpan& span : spans) {
                QCOMPARE(span.start, at);
                at += span.length;
                if (span.opcode == clc_stringcmd)
                    commands.append(ReadStringCommand(datagram, span).toByteArray());
            }
            // The last span must end at the datagram's last byte.
            QCOMPARE(at, datagram.size());
        }
        // More than 2000 datagrams must have been read, so a near-empty capture cannot pass.
        QVERIFY(datagrams > 2000);
        QVERIFY(std::any_of(commands.cbegin(), commands.cend(),
                            [](const QByteArray& c) { return c.startsWith("say_team "); }));
    }

    void layouts_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArrayList>("messages");
        // Every field of each of the three commands: angles, movement, buttons, impulse.
        QByteArray full(1, char(clc_move));
        // The message has the opcode and five bytes, then three commands of 17 bytes each, 57
        // bytes in all.
        full.append("\x20\x01\x00\x00\x00", 5);
        for (int i = 0; i < 3; ++i)
            full.append(QByteArray(1, '\xff') + QByteArray(12, '\x7f') + "\x01\x02\x10\x40");
        QTest::newRow("movement with every field, then a command")
            << full + command("say hi") << QByteArrayList{full, command("say hi")};
        // The server reads a string to the end of the datagram: Yamagi Quake 2 sends its
        // disconnect so.
        QTest::newRow("command without zero byte at the end")
            << command("say hi") + "\x04"
                                   "disconnect"
            << QByteArrayList{command("say hi"), QByteArray("\x04"
                                                            "disconnect")};
        // The last byte alone, with nothing after it, still comes back as a one-byte span.
        QTest::newRow("code alone at the end")
            << command("say hi") + "\x04" << QByteArrayList{command("say hi"), QByteArray("\x04")};
        QTest::newRow("user info, command, nop")
            << char(clc_userinfo) + QByteArray("\\name\\ann") + '\0' + command("p:imat") + '\x01'
            << QByteArrayList{char(clc_userinfo) + QByteArray("\\name\\ann") + '\0',
                              command("p:imat"), QByteArray("\x01")};
        QTest::newRow("command, movement")
            << command("m: hi") + moveMessage() << QByteArrayList{command("m: hi"), moveMessage()};
    }
    void layouts() {
        QFETCH(QByteArray, payload);
        QFETCH(QByteArrayList, messages);
        // The header is put in front so that span offsets count from the start of the whole
        // datagram.
        const QByteArray datagram = kHeader + payload;
        MessageSpans spans;
        QVERIFY(ReadClientMessages(datagram, spans));
        QByteArrayList found;
        for (const MessageSpan& span : spans)
            found.append(datagram.sliced(span.start, span.length));
        QCOMPARE(found, messages);
    }

    void refused_data() {
        QTest::addColumn<QByteArray>("payload");
        // The zero byte after the command is read as opcode 0, which fails the whole datagram.
        QTest::newRow("code 0") << command("say hi") + '\0';
        QTest::newRow("code past the protocol") << command("say hi") + "\x05x";
        // Dropping the last byte leaves a movement that ends before all its fields are read.
        QTest::newRow("movement cut short") << command("m: hi") + moveMessage().chopped(1);
        // Replacing the last three bytes leaves bits that call for more bytes than remain.
        QTest::newRow("movement whose bits promise more")
            << command("m: hi") + moveMessage().chopped(3) + "\x01\x10\x40";
    }
    void refused() {
        QFETCH(QByteArray, payload);
        MessageSpans spans;
        QVERIFY(!ReadClientMessages(kHeader + payload, spans));
    }
};

QTEST_APPLESS_MAIN(ClientMessageReaderTest)
#include "ClientMessageReaderTest.moc"
