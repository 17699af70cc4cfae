/*
 * Tests the win1252 conversions between Windows-1252 bytes and Unicode text. toUnicode maps each
 * of the 256 bytes to a character of its own, including bytes that the code page leaves undefined,
 * and fromUnicode reverses it. A character with no byte becomes '?', and fits reports whether a
 * text contains none of those.
 */
#include "platform/Win1252.h"

#include <QSet>
#include <QTest>

class Win1252Test : public QObject {
    Q_OBJECT

  private slots:
    void everyByteRoundTrips();
    void knownMappings_data();
    void knownMappings();
    void unmappableCharacters_data();
    void unmappableCharacters();
};

void Win1252Test::everyByteRoundTrips() {
    QByteArray all;
    for (int byte = 0; byte < 256; ++byte)
        all.append(static_cast<char>(byte));

    const QString text = win1252::toUnicode(all);
    QCOMPARE(text.size(), 256);
    // 256 distinct characters prove that no two bytes share one, which is what lets fromUnicode
    // give every byte back.
    QCOMPARE(QSet<QChar>(text.begin(), text.end()).size(), 256);
    QCOMPARE(win1252::fromUnicode(text), all);
}

void Win1252Test::knownMappings_data() {
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("codePoint");

    QTest::newRow("NUL") << 0x00 << 0x0000;
    QTest::newRow("A") << 0x41 << 0x0041;
    QTest::newRow("DEL") << 0x7F << 0x007F;
    // 0x80 to 0x9F is where this code page differs from Latin-1: defined bytes map to characters
    // elsewhere in Unicode, and undefined ones map to the C1 control of the same number.
    QTest::newRow("euro") << 0x80 << 0x20AC;
    QTest::newRow("undefined 0x81") << 0x81 << 0x0081;
    QTest::newRow("single low quote") << 0x82 << 0x201A;
    QTest::newRow("S caron") << 0x8A << 0x0160;
    QTest::newRow("undefined 0x8D") << 0x8D << 0x008D;
    QTest::newRow("undefined 0x8F") << 0x8F << 0x008F;
    QTest::newRow("undefined 0x90") << 0x90 << 0x0090;
    QTest::newRow("right single quote") << 0x92 << 0x2019;
    QTest::newRow("em dash") << 0x97 << 0x2014;
    QTest::newRow("trade mark") << 0x99 << 0x2122;
    QTest::newRow("undefined 0x9D") << 0x9D << 0x009D;
    QTest::newRow("Y diaeresis") << 0x9F << 0x0178;
    QTest::newRow("no-break space") << 0xA0 << 0x00A0;
    QTest::newRow("e acute") << 0xE9 << 0x00E9;
    QTest::newRow("y diaeresis") << 0xFF << 0x00FF;
}

void Win1252Test::knownMappings() {
    QFETCH(int, byte);
    QFETCH(int, codePoint);

    const QByteArray bytes(1, static_cast<char>(byte));
    // Every code point in these rows fits one UTF-16 unit, so a single QChar holds it.
    const QString text(QChar(static_cast<char16_t>(codePoint)));
    QCOMPARE(win1252::toUnicode(bytes), text);
    QCOMPARE(win1252::fromUnicode(text), bytes);
}

void Win1252Test::unmappableCharacters_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("fits");

    // The euro sign has a byte of its own, so the whole text fits.
    QTest::newRow("mixed") << QStringLiteral(u"a€b")
                           << QByteArray("a\x80"
                                         "b")
                           << true;
    QTest::newRow("CJK") << QStringLiteral(u"x漢y") << QByteArray("x?y") << false;
    // U+0080 has no byte: 0x80 is the euro sign.
    QTest::newRow("C1 without a byte")
        << QStringLiteral(u"\u0080\u0081") << QByteArray("?\x81") << false;
    QTest::newRow("Greek") << QStringLiteral(u"αβ") << QByteArray("??") << false;
    // The two UTF-16 units of one emoji give a single '?', not two.
    QTest::newRow("surrogate pair is one character")
        << QStringLiteral(u"a😀b") << QByteArray("a?b") << false;
    // An unpaired surrogate is still replaced, on its own.
    QTest::newRow("lone high surrogate")
        << QString(QChar(0xD83D)) + QStringLiteral("b") << QByteArray("?b") << false;
    // fits looks at the text, not at '?' in the output, so a real question mark leaves it true.
    QTest::newRow("question mark is a character of its own")
        << QStringLiteral("why?") << QByteArray("why?") << true;
    // A letter outside the code page is replaced even when the rest of the word is plain ASCII.
    QTest::newRow("Polish L stroke") << QStringLiteral(u"Łukasz") << QByteArray("?ukasz") << false;
    QTest::newRow("lone low surrogate") << QString(QChar(0xDE00)) << QByteArray("?") << false;
}

void Win1252Test::unmappableCharacters() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, fits);

    QCOMPARE(win1252::fromUnicode(text), bytes);
    QCOMPARE(win1252::fits(text), fits);
}

QTEST_GUILESS_MAIN(Win1252Test)
#include "Win1252Test.moc"
