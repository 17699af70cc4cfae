/*
 * Tests an INI reader and writer that keeps hand-edited files byte for byte. Most tests build an
 * IniFile with an empty path, fill it through parse, then check reads or compare serialize output
 * with exact bytes. The read tests pin down case-blind section and key matching, trimming, quote
 * stripping, number parsing and per-value text encoding. The write tests check that only the
 * touched value changes and that written values read back unchanged. The save tests use real files
 * in temporary folders, and FileModesEnforced makes a root test run refused the way a user would
 * be.
 */
#include "platform/IniFile.h"

#include "FileModesEnforced.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <sys/stat.h>

namespace {

// A file as someone might leave it after editing by hand on Windows.
const QByteArray kHandEdited = "; vx settings\r\n"
                               "stray=before any section\r\n"
                               "\r\n"
                               "[user]\r\n"
                               "Nick = \"  Bob  \"\r\n"
                               "pass=  secret word  \r\n"
                               "LISTEN=0\r\n"
                               "listen=1234\r\n"
                               "Colour=red\r\n"
                               "; end of user\r\n"
                               "\r\n"
                               " [ Server ] \r\n"
                               "ADDR=10.0.0.5\r\n"
                               "PORT=27911junk\r\n"
                               "a line without equals\r\n"
                               "=orphan value\r\n"
                               ";IRC=1\r\n"
                               "[Client]\r\n"
                               "SAY_TEAM=abc\r\n"
                               "CENTERPRINT=\r\n"
                               "IRC=-7\r\n"
                               "EXTSOUND=+3\r\n"
                               "NICKSCAN=\t 12 \r\n"
                               "SPAMGUARD=\"42\"\r\n"
                               "quote=\"\r\n"
                               "empty=\"\"\r\n"
                               "big=99999999999\r\n"
                               "small=-99999999999\r\n"
                               "[broken\r\n"
                               "LAST=x";

// On open failure this returns a marker that no expected content contains, so an unreadable file
// fails the comparison instead of matching an empty expected buffer.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Truncate overwrites an existing file, and the result is true only if the open worked and every
// byte was written.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// The 07777 mask keeps permission, setuid, setgid and sticky bits and drops the file type. A
// failed stat gives 0, so a missing file never matches an expected mode such as 0600.
mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

} // namespace

// QtTest runs each slot once for every row added by the slot of the same name with the _data
// suffix.
class IniFileTest : public QObject {
    Q_OBJECT

  private slots:
    void readString_data();
    void readString();
    void readInt_data();
    void readInt();
    void writeKeepsEverythingElse();
    void writeSameValueLeavesLineAlone();
    void newFileUsesLfAndSectionOrder();
    void duplicateSectionsUseTheFirst();
    void writtenValueReadsBack_data();
    void writtenValueReadsBack();
    void readText_data();
    void readText();
    void writeText_data();
    void writeText();
    void loadMissingFile();
    void saveReplacesAtomically();
    void saveCreatesPrivateFileWhateverTheUmask_data();
    void saveCreatesPrivateFileWhateverTheUmask();
    void saveFailsInReadOnlyFolder();
    void saveWritesThroughSymlink();
    void saveLeavesReadOnlyFileAlone();
};

// The rows show that section and key names match regardless of case and that section names are
// trimmed inside their brackets. A missing key is marked by the "<default>" fallback passed in
// readString.
void IniFileTest::readString_data() {
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("expected");

    // The enclosing pair of quotes is removed, but the blanks inside it survive, while blanks
    // outside it are trimmed.
    QTest::newRow("odd case, quotes keep inner blanks")
        << QByteArray("USER") << QByteArray("nick") << QByteArray("  Bob  ");
    QTest::newRow("surrounding blanks removed")
        << QByteArray("User") << QByteArray("PASS") << QByteArray("secret word");
    QTest::newRow("blanks inside brackets")
        << QByteArray("server") << QByteArray("addr") << QByteArray("10.0.0.5");
    // A single quote character is no pair, so it is returned as the value itself.
    QTest::newRow("lone quote kept")
        << QByteArray("Client") << QByteArray("quote") << QByteArray("\"");
    QTest::newRow("empty quotes give empty")
        << QByteArray("Client") << QByteArray("empty") << QByteArray("");
    // A key that is present with an empty value yields "", not the fallback. readInt treats the
    // same line differently.
    QTest::newRow("empty value is not the default")
        << QByteArray("Client") << QByteArray("CENTERPRINT") << QByteArray("");
    // The unclosed "[broken" line before LAST starts no section, so LAST is still found in Client.
    QTest::newRow("last line without line end")
        << QByteArray("Client") << QByteArray("LAST") << QByteArray("x");
    // Lines starting with ';' are comments, so neither ";IRC" nor "IRC" exists in Server.
    QTest::newRow("comment is no key")
        << QByteArray("Server") << QByteArray(";IRC") << QByteArray("<default>");
    QTest::newRow("commented-out key")
        << QByteArray("Server") << QByteArray("IRC") << QByteArray("<default>");
    QTest::newRow("key of another section")
        << QByteArray("Server") << QByteArray("NICK") << QByteArray("<default>");
    // An empty section name does not reach the lines written before the first header.
    QTest::newRow("key before any section")
        << QByteArray("") << QByteArray("stray") << QByteArray("<default>");
    QTest::newRow("missing section")
        << QByteArray("Paths") << QByteArray("Q2PATH") << QByteArray("<default>");
}

void IniFileTest::readString() {
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, expected);

    // The empty path means no file is touched: parse alone supplies the content.
    IniFile ini(QString{});
    ini.parse(kHandEdited);
    QCOMPARE(ini.readString(section, key, "<default>"), expected);
}

// Worked values: "27911junk" stops at the first non-digit, giving 27911, and "abc" has no digits,
// giving 0 rather than the fallback. "\t 12 " is trimmed to 12, and "\"42\"" loses its quotes
// before parsing. 99999999999 is above INT_MAX (2147483647), so it clamps rather than wrapping.
void IniFileTest::readInt_data() {
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<int>("expected");

    QTest::newRow("zero is kept") << QByteArray("User") << QByteArray("LISTEN") << 0;
    QTest::newRow("digits up to junk") << QByteArray("Server") << QByteArray("PORT") << 27911;
    QTest::newRow("no digits give 0") << QByteArray("Client") << QByteArray("SAY_TEAM") << 0;
    // An empty value gives the fallback -1 here, while readString returns "" for the same key.
    QTest::newRow("empty value gives default")
        << QByteArray("Client") << QByteArray("CENTERPRINT") << -1;
    QTest::newRow("missing key gives default") << QByteArray("Client") << QByteArray("TTS") << -1;
    QTest::newRow("minus sign") << QByteArray("Client") << QByteArray("IRC") << -7;
    QTest::newRow("plus sign") << QByteArray("Client") << QByteArray("EXTSOUND") << 3;
    QTest::newRow("blanks around") << QByteArray("Client") << QByteArray("NICKSCAN") << 12;
    QTest::newRow("quoted number") << QByteArray("Client") << QByteArray("SPAMGUARD") << 42;
    QTest::newRow("too big saturates") << QByteArray("Client") << QByteArray("big") << INT_MAX;
    QTest::newRow("too small saturates") << QByteArray("Client") << QByteArray("small") << INT_MIN;
}

void IniFileTest::readInt() {
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(int, expected);

    IniFile ini(QString{});
    ini.parse(kHandEdited);
    QCOMPARE(ini.readInt(section, key, -1), expected);
}

// Existing lines keep their key spelling and the spacing before '=' ("Nick = Alice"). The first of
// the duplicate LISTEN/listen keys is the one rewritten. A new key goes right after the section's
// last key line, before the trailing comment. A new section is appended with the file's CRLF
// endings: the first "\r\n" ends the unterminated "LAST=x" line, and the second leaves a blank
// line before "[Paths]".
void IniFileTest::writeKeepsEverythingElse() {
    IniFile ini(QString{});
    ini.parse(kHandEdited);

    ini.writeString("USER", "nick", "Alice");
    ini.writeInt("User", "LISTEN", 2791);
    ini.writeString("User", "LASTMOTD", "motd-7");
    ini.writeString("Paths", "Q2PATH", "/home/bob/.yq2/");
    ini.writeString("Server", "PORT", "27910");
    ini.writeString("Paths", "Q2CMD", "quake2");

    QByteArray expected = kHandEdited;
    expected.replace("Nick = \"  Bob  \"", "Nick = Alice");
    expected.replace("LISTEN=0", "LISTEN=2791");
    expected.replace("Colour=red\r\n", "Colour=red\r\nLASTMOTD=motd-7\r\n");
    expected.replace("PORT=27911junk", "PORT=27910");
    expected += "\r\n\r\n[Paths]\r\nQ2PATH=/home/bob/.yq2/\r\nQ2CMD=quake2\r\n";
    QCOMPARE(ini.serialize(), expected);
}

// A value equal to what reading gives leaves its line untouched, even where the file stores it
// quoted or padded, so serialize returns the original bytes.
void IniFileTest::writeSameValueLeavesLineAlone() {
    IniFile ini(QString{});
    ini.parse(kHandEdited);

    ini.writeString("User", "NICK", "  Bob  ");
    ini.writeString("User", "PASS", "secret word");
    ini.writeString("Client", "CENTERPRINT", "");
    QCOMPARE(ini.serialize(), kHandEdited);
}

// With no parsed content, lines end in LF and sections appear in the order they were first
// written. Later keys join their own section, so TTS lands under User although Server already
// exists, with one blank line between sections.
void IniFileTest::newFileUsesLfAndSectionOrder() {
    IniFile ini(QString{});
    ini.writeString("User", "NICK", "Player");
    ini.writeString("Server", "ADDR", "127.0.0.1");
    ini.writeInt("User", "TTS", 0);
    ini.writeInt("Server", "PORT", 27910);

    QCOMPARE(ini.serialize(), QByteArray("[User]\nNICK=Player\nTTS=0\n\n"
                                         "[Server]\nADDR=127.0.0.1\nPORT=27910\n"));
}

// "[a]" matches "[A]", and only the first section of that name is used. j exists only in the
// second section, so reading it gives the fallback, and writing it appends after "k=2" in the
// first section.
void IniFileTest::duplicateSectionsUseTheFirst() {
    IniFile ini(QString{});
    ini.parse("[A]\nk=1\nk=2\n[a]\nk=3\nj=4\n");

    QCOMPARE(ini.readString("A", "k", "-"), QByteArray("1"));
    QCOMPARE(ini.readString("A", "j", "-"), QByteArray("-"));

    ini.writeString("a", "k", "5");
    ini.writeString("a", "j", "6");
    QCOMPARE(ini.serialize(), QByteArray("[A]\nk=5\nk=2\nj=6\n[a]\nk=3\nj=4\n"));
}

// Each value must read back exactly even where reading would trim or strip it. CR and LF each
// become a blank, so "x\r\nNEXT=evil" reads as "x  NEXT=evil" and adds no key.
void IniFileTest::writtenValueReadsBack_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("plain") << QByteArray("plain") << QByteArray("plain");
    QTest::newRow("empty") << QByteArray("") << QByteArray("");
    QTest::newRow("surrounding blanks") << QByteArray("  padded\t") << QByteArray("  padded\t");
    QTest::newRow("enclosing quotes") << QByteArray("\"quoted\"") << QByteArray("\"quoted\"");
    QTest::newRow("inner quote") << QByteArray("a\"b") << QByteArray("a\"b");
    QTest::newRow("lone quote") << QByteArray("\"") << QByteArray("\"");
    QTest::newRow("equals sign") << QByteArray("a=b") << QByteArray("a=b");
    QTest::newRow("Windows-1252 bytes")
        << QByteArray("J\xfcrgen\x80") << QByteArray("J\xfcrgen\x80");
    QTest::newRow("line break cannot add a key")
        << QByteArray("x\r\nNEXT=evil") << QByteArray("x  NEXT=evil");
    // The length 8 keeps the bytes after the NUL in the QByteArray, and the stored value ends at
    // that NUL.
    QTest::newRow("zero byte ends the value") << QByteArray("cut\0here", 8) << QByteArray("cut");
}

// NEXT is checked too, so a written value cannot swallow or alter the line after it.
void IniFileTest::writtenValueReadsBack() {
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, expected);

    IniFile ini(QString{});
    ini.parse("[S]\nK=old\nNEXT=ok\n");
    ini.writeString("S", "K", value);

    IniFile reread(QString{});
    reread.parse(ini.serialize());
    QCOMPARE(reread.readString("S", "K", "-"), expected);
    QCOMPARE(reread.readString("S", "NEXT", "-"), QByteArray("ok"));
}

// Decoding is decided per value: bytes that form valid UTF-8 are read as UTF-8, and others as
// Windows-1252. The mixed rows show that one value's encoding does not change how another is read.
// A leading byte order mark is skipped.
void IniFileTest::readText_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("expected");

    QTest::newRow("ascii") << QByteArray("[S]\nK=Bob\n") << QStringLiteral("Bob");
    QTest::newRow("Windows-1252") << QByteArray("[S]\nK=Zo\xeb \x80\n") << QStringLiteral(u"Zoë €");
    QTest::newRow("UTF-8 editor") << QByteArray("[S]\nK=Zo\xc3\xab\n") << QStringLiteral(u"Zoë");
    QTest::newRow("byte order mark before the first section")
        << QByteArray("\xef\xbb\xbf[S]\nK=\xc5\x81ukasz\n") << QStringLiteral(u"Łukasz");
    QTest::newRow("UTF-8 value beside a Windows-1252 one")
        << QByteArray("[S]\nK=\xc5\x81ukasz\nL=Zo\xeb\n") << QStringLiteral(u"Łukasz");
    QTest::newRow("Windows-1252 value beside a UTF-8 one")
        << QByteArray("[S]\nL=\xc5\x81ukasz\nK=J\xfcrgen\n") << QStringLiteral(u"Jürgen");
    QTest::newRow("missing key gives the default")
        << QByteArray("[S]\nL=x\n") << QStringLiteral(u"dëfault");
}

void IniFileTest::readText() {
    QFETCH(QByteArray, file);
    QFETCH(QString, expected);

    IniFile ini(QString{});
    ini.parse(file);
    QCOMPARE(ini.readText("S", "K", QStringLiteral(u"dëfault")), expected);
}

// Rows cover choosing an encoding for the new value from the value and from the rest of the file.
void IniFileTest::writeText_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("written");

    // Windows copies read these files: what Windows-1252 can hold stays in it.
    QTest::newRow("fits Windows-1252") << QByteArray("[S]\nK=x\n") << QStringLiteral(u"Zoë €")
                                       << QByteArray("[S]\nK=Zo\xeb \x80\n");
    // Ł has no Windows-1252 byte, so UTF-8 is used even though L is stored in Windows-1252.
    QTest::newRow("outside Windows-1252")
        << QByteArray("[S]\nK=x\nL=Zo\xeb\n") << QStringLiteral(u"Łukasz")
        << QByteArray("[S]\nK=\xc5\x81ukasz\nL=Zo\xeb\n");
    QTest::newRow("outside any single-byte code page")
        << QByteArray() << QStringLiteral(u"漢字 😀")
        << QByteArray("[S]\nK=\xe6\xbc\xa2\xe5\xad\x97 \xf0\x9f\x98\x80\n");
    // In Windows-1252 these would form a valid UTF-8 sequence and read back as "ë".
    QTest::newRow("Windows-1252 bytes that look like UTF-8")
        << QByteArray() << QStringLiteral(u"Ã«") << QByteArray("[S]\nK=\xc3\x83\xc2\xab\n");
    // A byte order mark makes every written value UTF-8, and the mark stays at the front.
    QTest::newRow("byte order mark: UTF-8 throughout, mark kept")
        << QByteArray("\xef\xbb\xbf[S]\nK=x\n") << QStringLiteral(u"Zoë")
        << QByteArray("\xef\xbb\xbf[S]\nK=Zo\xc3\xab\n");
    // A UTF-8 value already in the file makes a value that would fit Windows-1252 go out as UTF-8
    // too.
    QTest::newRow("file written by a UTF-8 editor stays UTF-8")
        << QByteArray("[S]\nK=x\nL=Jos\xc3\xa9\n") << QStringLiteral(u"Zoë")
        << QByteArray("[S]\nK=Zo\xc3\xab\nL=Jos\xc3\xa9\n");
    // Writing the value it already holds leaves K as is, and the Windows-1252 L line keeps its
    // bytes.
    QTest::newRow("unchanged UTF-8 value keeps its bytes")
        << QByteArray("[S]\nK=Zo\xc3\xab\nL=J\xfcrgen\n") << QStringLiteral(u"Zoë")
        << QByteArray("[S]\nK=Zo\xc3\xab\nL=J\xfcrgen\n");
    QTest::newRow("new key in a new file")
        << QByteArray() << QStringLiteral(u"h\u0142ome") << QByteArray("[S]\nK=h\xc5\x82ome\n");
}

// Checks both the exact bytes written and that readText decodes them back to the same string.
void IniFileTest::writeText() {
    QFETCH(QByteArray, file);
    QFETCH(QString, value);
    QFETCH(QByteArray, written);

    IniFile ini(QString{});
    ini.parse(file);
    ini.writeText("S", "K", value);
    QCOMPARE(ini.serialize(), written);

    IniFile reread(QString{});
    reread.parse(ini.serialize());
    QCOMPARE(reread.readText("S", "K", {}), value);
}

// A failed load of a missing file returns false and discards content parsed earlier, so reads fall
// back and serialize gives nothing.
void IniFileTest::loadMissingFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    IniFile ini(dir.filePath("vx.ini"));
    ini.parse("[User]\nNICK=stale\n");

    QVERIFY(!ini.load());
    QCOMPARE(ini.readString("User", "NICK", "Player"), QByteArray("Player"));
    QCOMPARE(ini.serialize(), QByteArray());
}

void IniFileTest::saveReplacesAtomically() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("vx.ini");
    const QString oldCopy = dir.filePath("old.ini");
    QVERIFY(writeFile(path, kHandEdited));
    // The old mode 0604 includes read for others, and expecting 0600 afterwards shows that save
    // does not carry over the old mode.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(oldCopy).constData()),
             0);

    IniFile ini(path);
    QVERIFY(ini.load());
    ini.writeString("User", "NICK", "Alice");
    QVERIFY(ini.save());

    QCOMPARE(readAll(path), ini.serialize());
    QCOMPARE(modeOf(path), mode_t(0600));
    // A second name of the old file still sees the old bytes: the file was replaced, not
    // rewritten in place, so no reader ever sees half of it.
    QCOMPARE(readAll(oldCopy), kHandEdited);
    // Hidden entries are listed too, so a leftover temporary file of any name would show up here.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList({"old.ini", "vx.ini"}));
}

// Mask 0277 removes owner write and every group and other bit, so expecting 0600 under it shows
// save sets the mode itself rather than leaving it to the umask.
void IniFileTest::saveCreatesPrivateFileWhateverTheUmask_data() {
    QTest::addColumn<int>("mask");

    QTest::newRow("nothing masked") << 0;
    QTest::newRow("owner write masked") << 0277;
}

void IniFileTest::saveCreatesPrivateFileWhateverTheUmask() {
    QFETCH(int, mask);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("vx.ini");

    IniFile ini(path);
    QVERIFY(!ini.load());
    ini.writeString("User", "PASS", "marzipo");
    // The umask belongs to the whole process, so it is restored right after save and before any
    // check can end the slot early.
    const mode_t oldMask = ::umask(static_cast<mode_t>(mask));
    const bool saved = ini.save();
    ::umask(oldMask);

    QVERIFY(saved);
    QCOMPARE(readAll(path), QByteArray("[User]\nPASS=marzipo\n"));
    QCOMPARE(modeOf(path), mode_t(0600));
}

void IniFileTest::saveFailsInReadOnlyFolder() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("vx.ini");
    QVERIFY(writeFile(path, kHandEdited));

    IniFile ini(path);
    QVERIFY(ini.load());
    ini.writeString("User", "NICK", "Alice");

    // Owner read and execute only, so no new entry can be made in the folder.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
    // It starts true, so the later check passes only if save itself reported failure.
    bool saved = true;
    {
        // The capabilities are restored at the end of this scope, before the folder's write bit is
        // put back. Both happen before any check, so a failing check still leaves a folder
        // QTemporaryDir can delete.
        FileModesEnforced enforced;
        saved = ini.save();
    }
    QVERIFY(
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    QVERIFY(!saved);
    QCOMPARE(readAll(path), kHandEdited);
    // No temporary file was left behind by the failed save.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"vx.ini"}));
}

// Saving through a symlink must keep the link a link and put the new content in the file it points
// to.
void IniFileTest::saveWritesThroughSymlink() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("real"));
    const QString target = dir.filePath("real/vx.ini");
    const QString link = dir.filePath("vx.ini");
    QVERIFY(writeFile(target, "[User]\nNICK=Bob\n"));
    QVERIFY(QFile::link(target, link));

    IniFile ini(link);
    QVERIFY(ini.load());
    ini.writeString("User", "NICK", "Alice");
    QVERIFY(ini.save());

    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readAll(target), QByteArray("[User]\nNICK=Alice\n"));
}

// The folder stays writable and only the file is 0444, so save must refuse on the file's own mode.
// The content, the mode and the folder listing are all checked unchanged.
void IniFileTest::saveLeavesReadOnlyFileAlone() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("vx.ini");
    QVERIFY(writeFile(path, kHandEdited));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));

    IniFile ini(path);
    QVERIFY(ini.load());
    ini.writeString("User", "NICK", "Alice");
    bool saved = true;
    {
        FileModesEnforced enforced;
        saved = ini.save();
    }

    QVERIFY(!saved);
    QCOMPARE(readAll(path), kHandEdited);
    QCOMPARE(modeOf(path), mode_t(0444));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"vx.ini"}));
}

// Runs the slots under a QCoreApplication, since nothing here needs a GUI.
QTEST_GUILESS_MAIN(IniFileTest)
#include "IniFileTest.moc"
