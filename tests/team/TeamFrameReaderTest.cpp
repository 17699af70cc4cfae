/*
 * Drives TeamFrameReader and FrameTeamMessage through table-driven cases. Feed takes each read
 * from a link and returns the messages that read completes. Until a read holding a zero byte
 * arrives, every read comes back whole as one message. From that read on, the stream is split at
 * zero bytes, empty pieces are dropped, a piece is capped at team::kMaxMessage bytes with the rest
 * up to its zero byte discarded, and an unfinished tail is kept for later reads. FrameTeamMessage
 * builds that framed form, and FormTeamMessage keeps room for its terminator.
 */
#include "team/TeamFrameReader.h"
#include "team/TeamCodes.h"
#include "team/TeamMessage.h"

#include <QTest>

using Chunks = QList<QByteArray>;

class TeamFrameReaderTest : public QObject {
    Q_OBJECT

  private slots:
    // What a link delivers, read by read, and the messages taken from it.
    void feed_data() {
        // Each row lists the reads in order and the messages all of them together must yield. The
        // results are compared as one list, so it does not matter which read completes a message.
        QTest::addColumn<Chunks>("reads");
        QTest::addColumn<Chunks>("messages");
        // A body exactly team::kMaxMessage bytes long, the largest the reader passes on whole; the
        // rows below call it 512 bytes.
        const QByteArray big(team::kMaxMessage, 'b');
        QTest::newRow("windows peer: one message per read")
            << Chunks{"\x80-w- one", "\x80-w- two"} << Chunks{"\x80-w- one", "\x80-w- two"};
        QTest::newRow("windows peer: a glued read stays one message")
            << Chunks{"\x80-w- one\x80-w- two"} << Chunks{"\x80-w- one\x80-w- two"};
        QTest::newRow("framed: two messages in one read")
            << Chunks{QByteArray("\x80one\0\x80two\0", 10)} << Chunks{"\x80one", "\x80two"};
        QTest::newRow("framed: a message cut across reads")
            << Chunks{QByteArray("\x80one\0\x80t", 7), "w", QByteArray("o\0", 2)}
            << Chunks{"\x80one", "\x80two"};
        QTest::newRow("framed: byte by byte")
            << Chunks{QByteArray("\x80x\0", 3), "\x81", "a", QByteArray(1, '\0'), "\x80", "b",
                      QByteArray(1, '\0')}
            << Chunks{"\x80x",
                      "\x81"
                      "a",
                      "\x80"
                      "b"};
        // The first read has no zero byte, so it comes out as it is. The lone zero byte that
        // follows switches to framed reading but forms an empty piece, which yields nothing.
        QTest::newRow("terminator alone after the first body is no message")
            << Chunks{"\x81"
                      "bob,secret,1.2.3.4:2791",
                      QByteArray("\0", 1), QByteArray("\x80hi\0", 4)}
            << Chunks{"\x81"
                      "bob,secret,1.2.3.4:2791",
                      "\x80hi"};
        QTest::newRow("lone zero bytes give nothing")
            << Chunks{QByteArray("\0\0\x80x\0\0", 6)} << Chunks{"\x80x"};
        // The leading zero byte switches to framed reading first, so the 300-byte and 212-byte
        // halves are joined and released only at the final zero byte.
        QTest::newRow("a whole 512-byte message across reads")
            << Chunks{QByteArray(1, '\0'), big.first(300), big.sliced(300) + QByteArray("\0", 1)}
            << Chunks{big};
        // The read holding the first zero byte is already split at it, so "cd" is a message of its
        // own rather than the end of the read before.
        QTest::newRow("before the first zero byte a cut message reads as two")
            << Chunks{"\x80"
                      "ab",
                      QByteArray("cd\0", 3)}
            << Chunks{"\x80"
                      "ab",
                      "cd"};
        // The 512 bytes of big fill the cap, so "tail" and "more" belong to the same piece and are
        // thrown away up to its zero byte; reading then resumes normally with the next message.
        QTest::newRow("overlong message is cut and its rest dropped")
            << Chunks{QByteArray(1, '\0'), big, "tail", QByteArray("more\0\x80next\0", 11)}
            << Chunks{big, "\x80next"};
        QTest::newRow("overlong within one read")
            << Chunks{QByteArray(1, '\0') + big + "xyz" + QByteArray(1, '\0') + "\x80ok" +
                      QByteArray(1, '\0')}
            << Chunks{big, "\x80ok"};
        QTest::newRow("unfinished message is held back") << Chunks{QByteArray("\x80"
                                                                              "done\0\x80half",
                                                                              11)}
                                                         << Chunks{"\x80"
                                                                   "done"};
        QTest::newRow("empty read gives nothing") << Chunks{QByteArray()} << Chunks{};
    }
    void feed() {
        QFETCH(Chunks, reads);
        QFETCH(Chunks, messages);
        TeamFrameReader reader;
        Chunks got;
        // Messages from all reads are appended together, so a row checks the stream as a whole.
        for (const QByteArray& read : reads)
            got += reader.Feed(read);
        QCOMPARE(got, messages);
    }

    // Once the first message has arrived with its zero byte, however the rest of the stream is
    // cut into reads, the same messages come out, and nothing is held back at the end.
    void everyCutGivesTheSameMessages() {
        const QByteArray hello = "\x81"
                                 "amy,pw,127.0.0.1:2791";
        const Chunks sent{"\x80-amy- one", "\x80-amy- two", "\x0bteam\\go.wav",
                          QByteArray(team::kMaxMessage - 1, 'z'), "\x80-amy- last"};
        QByteArray stream;
        for (const QByteArray& message : sent)
            stream += FrameTeamMessage(message);
        // Cut sizes run from single bytes up to reads of 511 and 512, either side of the 512-byte
        // frame of the 511-byte "z" message.
        for (qsizetype size : {1, 2, 3, 7, 64, 511, 512}) {
            TeamFrameReader reader;
            // Feeding the framed greeting first puts the reader into framed mode, which every cut
            // below relies on.
            QCOMPARE(reader.Feed(FrameTeamMessage(hello)), Chunks{hello});
            Chunks got;
            // The last slice is shortened to what remains; with size 7 it takes the bytes left
            // after the last whole multiple of 7.
            for (qsizetype at = 0; at < stream.size(); at += size)
                got +=
                    reader.Feed(QByteArrayView(stream).sliced(at, qMin(size, stream.size() - at)));
            QCOMPARE(got, sent);
            // Pending is zero once the last terminator has been read, so no tail is left over.
            QCOMPARE(reader.Pending(), 0);
            QVERIFY(reader.IsFramed());
        }
    }

    void frame_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("framed");
        QTest::newRow("plain") << QByteArray("\x80hi") << QByteArray("\x80hi\0", 4);
        // Framing stops at the first zero byte in the body, so the bytes after it are lost rather
        // than sent as a second message.
        QTest::newRow("zero inside cuts")
            << QByteArray("\x80hi\0\x86x", 6) << QByteArray("\x80hi\0", 4);
        QTest::newRow("511 bytes whole") << QByteArray(511, 'a') << QByteArray(511, 'a') + '\0';
        // Bodies are cut to team::kMaxMessage - 1 bytes so the terminator still fits in the frame.
        QTest::newRow("512 bytes cut to 511")
            << QByteArray(512, 'a') << QByteArray(511, 'a') + '\0';
    }
    void frame() {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, framed);
        QCOMPARE(FrameTeamMessage(message), framed);
        // A Windows copy reads the frame whole in one read and cuts it at its zero byte.
        QVERIFY(framed.size() <= team::kMaxMessage);
    }

    void formedMessageLeavesRoomForTheZero() {
        // 600 characters of text exceed the limit. FormTeamMessage cuts the result to one byte
        // below team::kMaxMessage, so framing adds only the zero byte and drops nothing.
        const QByteArray formed = FormTeamMessage(team::TC_TEXT, QString(600, u'x'));
        QCOMPARE(formed.size(), team::kMaxMessage - 1);
        QCOMPARE(FrameTeamMessage(formed).size(), team::kMaxMessage);
    }
};

QTEST_GUILESS_MAIN(TeamFrameReaderTest)
#include "TeamFrameReaderTest.moc"
