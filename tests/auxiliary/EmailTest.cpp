/*
 * Checks EmailAuthors and MailSender using shell scripts that stand in for sendmail in a temporary
 * folder. The recorder saves each message and its arguments, one script exits with status 1 and
 * one is not executable; the recorder's folder is put first on PATH. ModalAnswerer uses a timer to
 * answer the modal windows EmailAuthors opens, and each message is read back through Python's
 * email package to check its headers and body. A last test delivers through the machine's own mail
 * program to SmtpSink on loopback.
 */
#include "auxiliary/CEmailDlg.h"
#include "auxiliary/EmailCommand.h"
#include "auxiliary/MailSender.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// Answers the modal windows that open: the first Email dialog with a message and Send or
// Cancel, any later one with Cancel; message boxes with OK. The texts of the boxes and the
// text each dialog opened with are kept.
class ModalAnswerer {
  public:
    // EmailAuthors runs modal windows that block the test in their own event loop. This timer
    // fires inside that loop every 10 ms and answers whichever modal window is active. Only the
    // first Email dialog is filled in, and Send ("1") is pressed only when send is true; every
    // other dialog gets Cancel ("2").
    ModalAnswerer(const QString& message, bool send) {
        QObject::connect(&m_timer, &QTimer::timeout, [this, message, send] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* dlg = qobject_cast<CEmailDlg*>(modal)) {
                auto* edit = dlg->findChild<QPlainTextEdit*>(QStringLiteral("1061"));
                // The editor's text is recorded before anything is typed, so a reopened dialog
                // shows what it came back with.
                m_openedWith << edit->toPlainText();
                const bool first = m_dialogs++ == 0;
                if (first)
                    edit->setPlainText(message);
                dlg->findChild<QPushButton*>(QString::fromLatin1(first && send ? "1" : "2"))
                    ->click();
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                m_boxes << box->text();
                box->done(QMessageBox::Ok);
            }
        });
        m_timer.start(10);
    }
    int dialogs() const { return m_dialogs; }
    QStringList boxes() const { return m_boxes; }
    QStringList openedWith() const { return m_openedWith; }

  private:
    QTimer m_timer;
    QStringList m_openedWith;
    int m_dialogs = 0;
    QStringList m_boxes;
};

// Adds a shell shebang to the body. With executable false, the file keeps the mode it was created
// with and is not made executable by this function. Returns false only if the folder cannot be
// made or the file cannot be opened.
bool writeScript(const QString& path, const QByteArray& body, bool executable = true) {
    QFile file(path);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !file.open(QIODevice::WriteOnly))
        return false;
    file.write("#!/bin/sh\n" + body);
    file.close();
    return !executable || file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner);
}

// Reads a message the way a mail program does, with Python's e-mail package.
QJsonObject parseMail(const QByteArray& message) {
    // The Python snippet reads the message from standard input and prints one JSON object with the
    // recipient, the subject, the header names, the content type and charset, the decoded body and
    // the number of parse defects. If Python fails or runs longer than 30 seconds, the result is
    // an empty object, so every field check fails.
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import sys, json, email, email.policy\n"
                                 "m = email.message_from_binary_file(sys.stdin.buffer, "
                                 "policy=email.policy.default)\n"
                                 "print(json.dumps({'to': str(m['To']), 'subject': "
                                 "str(m['Subject']), 'headers': m.keys(), 'type': "
                                 "m.get_content_type(), 'charset': m.get_content_charset(), "
                                 "'body': m.get_content(), 'defects': len(m.defects)}))\n")});
    python.write(message);
    python.closeWriteChannel();
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// The recipient passed to EmailAuthors in these tests.
const QString kAddress = QStringLiteral("feedback@vexbridge.invalid");
// Exact text of the box shown when no mail program is given.
const QString kFallback = QStringLiteral(
    "Cannot email from this program: this computer has no mail transport (a sendmail "
    "program).\nPlease use your regular email program and send mail\nto "
    "feedback@vexbridge.invalid.\nPlease use \"VX User\" as the subject.");
// Exact text of the box shown after a send fails.
const QString kSendFailed = QStringLiteral(
    "The message could not be sent. It is shown again, so that you can try once more or copy "
    "it.");

// A minimal SMTP server on loopback that keeps the recipients and the message it receives.
class SmtpSink : public QObject {
  public:
    // listen() without a port number lets the system choose a free one, which port() reports. Each
    // new connection is greeted with 220, fed to serve() on each readyRead, and deleted once it
    // disconnects.
    SmtpSink() {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                socket->write("220 sink ESMTP\r\n");
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return m_server.serverPort(); }
    QStringList recipients;
    QByteArray message;
    bool complete = false;

  private:
    // Only complete lines are handled. During DATA, lines collect into message until a line
    // holding only a dot. Otherwise the first four characters, upper-cased, choose the reply. For
    // RCPT, mid(8) drops "RCPT TO:", so the recipient is kept with its angle brackets. Any other
    // verb, such as MAIL, gets 250.
    void serve(QTcpSocket* socket) {
        while (socket->canReadLine()) {
            const QByteArray line = socket->readLine();
            if (m_inData) {
                if (line == ".\r\n") {
                    m_inData = false;
                    complete = true;
                    socket->write("250 queued\r\n");
                } else {
                    // Undo the transparency dot of lines that begin with one.
                    message += line.startsWith("..") ? line.mid(1) : line;
                }
                continue;
            }
            const QByteArray verb = line.left(4).toUpper();
            if (verb == "EHLO" || verb == "HELO") {
                socket->write("250 sink\r\n");
            } else if (verb == "RCPT") {
                recipients << QString::fromLatin1(line.mid(8).trimmed());
                socket->write("250 ok\r\n");
            } else if (verb == "DATA") {
                m_inData = true;
                socket->write("354 go on\r\n");
            } else if (verb == "QUIT") {
                socket->write("221 bye\r\n");
                socket->disconnectFromHost();
            } else {
                socket->write("250 ok\r\n");
            }
        }
    }

    QTcpServer m_server;
    bool m_inData = false;
};

} // namespace

class EmailTest : public QObject {
    Q_OBJECT
  private:
    // Holds the record, fail and noexec folders, each with its own sendmail script.
    QTemporaryDir m_tmp;
    QString m_recorder;
    QString m_failing;
    QString m_notExecutable;

    // Reads a file the recorder left under record/, giving an empty string if it does not exist.
    QString recorded(const char* name) const {
        QFile file(m_tmp.filePath(QStringLiteral("record/") + QString::fromLatin1(name)));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    QByteArray recordedMessage() const {
        QFile file(m_tmp.filePath(QStringLiteral("record/message")));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

  private slots:
    // The recorder writes the message to message.part and renames it only when it is complete. The
    // failing script reads all of its input before exiting with status 1.
    void initTestCase() {
        QVERIFY(m_tmp.isValid());
        m_recorder = m_tmp.filePath(QStringLiteral("record/sendmail"));
        m_failing = m_tmp.filePath(QStringLiteral("fail/sendmail"));
        m_notExecutable = m_tmp.filePath(QStringLiteral("noexec/sendmail"));
        // Each call adds its arguments to "calls"; the message appears whole or not at all.
        QVERIFY(writeScript(m_recorder, "d=$(dirname \"$0\")\n"
                                        "cat > \"$d/message.part\"\n"
                                        "echo \"$*\" >> \"$d/calls\"\n"
                                        "mv \"$d/message.part\" \"$d/message\"\n"));
        QVERIFY(writeScript(m_failing, "cat > /dev/null\nexit 1\n"));
        QVERIFY(writeScript(m_notExecutable, "exit 0\n", false));
        // The fake comes first on PATH before anything asks where the mail program is.
        qputenv("PATH", QFileInfo(m_recorder).absolutePath().toUtf8() + ':' + qgetenv("PATH"));
    }

    // Removes what earlier tests recorded, so each test sees only its own calls and message.
    void init() {
        // Standard error is the user's terminal: sending leaves nothing of Qt's there.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("QProcess")));
        QFile::remove(m_tmp.filePath(QStringLiteral("record/message")));
        QFile::remove(m_tmp.filePath(QStringLiteral("record/calls")));
    }

    // path lists folders joined with ':' as a PATH value, fallback lists folders searched after
    // it, and found names the folder whose sendmail must be returned, or is empty for none.
    void findsTheMailProgram_data() {
        QTest::addColumn<QStringList>("path");
        QTest::addColumn<QStringList>("fallback");
        QTest::addColumn<QString>("found");
        QTest::newRow("on PATH") << QStringList{"empty", "record"} << QStringList{"fail"}
                                 << "record";
        QTest::newRow("fallback folder")
            << QStringList{"empty"} << QStringList{"empty", "fail"} << "fail";
        QTest::newRow("not executable is passed over")
            << QStringList{"noexec", "record"} << QStringList() << "record";
        QTest::newRow("nowhere") << QStringList{"empty", "noexec"} << QStringList{"empty"}
                                 << QString();
    }
    void findsTheMailProgram() {
        QFETCH(QStringList, path);
        QFETCH(QStringList, fallback);
        QFETCH(QString, found);
        // The empty folder holds no sendmail, so a search passes over it.
        QVERIFY(QDir(m_tmp.path()).mkpath(QStringLiteral("empty")));
        auto absolute = [this](const QStringList& names) {
            QStringList folders;
            for (const QString& name : names)
                folders << m_tmp.filePath(name);
            return folders;
        };
        const QString expected =
            found.isEmpty() ? QString() : m_tmp.filePath(found + QStringLiteral("/sendmail"));
        QCOMPARE(MailSender::FindProgram(absolute(path).join(u':'), absolute(fallback)), expected);
    }

    void relativePathEntriesAreNotSearched_data() {
        QTest::addColumn<QStringList>("fallback");
        QTest::newRow("no fallback folder") << QStringList();
        QTest::newRow("an empty fallback folder") << QStringList{QStringLiteral("empty")};
    }
    // The current folder holds the recorder. The PATH value contains ".", an empty entry and the
    // relative "record", all of which lead to it. Still no program must be found.
    void relativePathEntriesAreNotSearched() {
        QFETCH(QStringList, fallback);
        QVERIFY(QDir(m_tmp.path()).mkpath(QStringLiteral("empty")));
        QStringList folders;
        for (const QString& name : fallback)
            folders << m_tmp.filePath(name);
        const QString saved = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_tmp.filePath(QStringLiteral("record"))));
        const QString found = MailSender::FindProgram(QStringLiteral(".::record"), folders);
        QDir::setCurrent(saved);
        QCOMPARE(found, QString());
    }

    // Depends on the PATH that initTestCase set.
    void theFakeOnPathIsTheMailProgram() {
        QVERIFY(MailSender::IsAvailable());
        QCOMPARE(MailSender::ProgramPath(), m_recorder);
    }

    // The rows cover a lone dot line, trailing spaces, a tab and '=' characters, then accented
    // letters with a 3000-character line. That long line must be split over several lines in the
    // message.
    void sendsTheTypedMessage_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("one line") << QStringLiteral("Great relay, thanks!");
        QTest::newRow("lines, blanks, a lone dot")
            << QStringLiteral("First line  \n\n.\nFrom here on\n\tindented =equals=");
        QTest::newRow("accents and a long line")
            << QStringLiteral("D\u00e9j\u00e0 vu: ") + QString(3000, u'z');
    }
    void sendsTheTypedMessage() {
        QFETCH(QString, typed);
        ModalAnswerer answer(typed, true);
        // The call returns once the answerer has sent the dialog. The message may appear later, so
        // the test waits up to 20 seconds for the file.
        EmailAuthors(nullptr, MailSender::ProgramPath(), kAddress);
        QTRY_VERIFY_WITH_TIMEOUT(!recordedMessage().isEmpty(), 20000);
        QCOMPARE(answer.dialogs(), 1);
        // The program is run once, with -t (recipients from the headers) and -oi (a lone dot does
        // not end the input).
        QCOMPARE(recorded("calls"), QStringLiteral("-t -oi\n"));
        const QByteArray message = recordedMessage();
        // No line of the sent message may exceed 76 bytes. The body decoded by Python must equal
        // the typed text plus a final newline.
        for (const QByteArray& line : message.split('\n'))
            QVERIFY2(line.size() <= 76, line.constData());
        const QJsonObject mail = parseMail(message);
        QCOMPARE(mail.value("to").toString(), QStringLiteral("feedback@vexbridge.invalid"));
        QCOMPARE(mail.value("subject").toString(), QStringLiteral("VX User"));
        QCOMPARE(mail.value("type").toString(), QStringLiteral("text/plain"));
        QCOMPARE(mail.value("charset").toString(), QStringLiteral("utf-8"));
        QCOMPARE(mail.value("body").toString(), typed + u'\n');
        QCOMPARE(mail.value("defects").toInt(), 0);
    }

    void nothingIsSentWithoutAMessage_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("send");
        QTest::newRow("Send with an empty message") << QString() << true;
        QTest::newRow("Cancel") << QStringLiteral("not this one") << false;
    }
    // The answerer in the inner block is destroyed at its end, so its timer stops before the
    // second one starts. A single entry in calls then proves the first run sent nothing.
    void nothingIsSentWithoutAMessage() {
        QFETCH(QString, typed);
        QFETCH(bool, send);
        {
            ModalAnswerer answer(typed, send);
            EmailAuthors(nullptr, MailSender::ProgramPath(), kAddress);
            QCOMPARE(answer.dialogs(), 1);
            QVERIFY(answer.boxes().isEmpty());
        }
        // A message sent afterwards is the only one the mail program ever sees.
        ModalAnswerer answer(QStringLiteral("second"), true);
        EmailAuthors(nullptr, MailSender::ProgramPath(), kAddress);
        QTRY_VERIFY_WITH_TIMEOUT(!recordedMessage().isEmpty(), 20000);
        QCOMPARE(recorded("calls"), QStringLiteral("-t -oi\n"));
        QCOMPARE(parseMail(recordedMessage()).value("body").toString(), QStringLiteral("second\n"));
    }

    void failedSendIsReported_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("exit status 1") << m_failing;
        QTest::newRow("cannot be started") << m_notExecutable;
        QTest::newRow("gone since it was found") << m_tmp.filePath(QStringLiteral("gone/sendmail"));
    }
    // For each broken program, exactly one box with kSendFailed appears. The dialog then reopens
    // holding "hello", where the first one opened empty; the answerer cancels the second. After
    // 200 ms there is still only one box.
    void failedSendIsReported() {
        QFETCH(QString, program);
        ModalAnswerer answer(QStringLiteral("hello"), true);
        EmailAuthors(nullptr, program, kAddress);
        QTRY_COMPARE_WITH_TIMEOUT(answer.boxes(), QStringList{kSendFailed}, 20000);
        // The dialog comes back with the message as it was typed.
        QTRY_COMPARE(answer.dialogs(), 2);
        QCOMPARE(answer.openedWith(), QStringList({QString(), QStringLiteral("hello")}));
        QTest::qWait(200);
        QCOMPARE(answer.boxes().size(), 1);
    }

    // With an empty address, nothing opens and the recorder is never run, whether or not a program
    // is given.
    void withoutAnAddressNothingOpens() {
        ModalAnswerer answer(QStringLiteral("hello"), true);
        EmailAuthors(nullptr, m_recorder, QString());
        EmailAuthors(nullptr, QString(), QString());
        QTest::qWait(100);
        QCOMPARE(answer.dialogs(), 0);
        QVERIFY(answer.boxes().isEmpty());
        QVERIFY(recorded("calls").isEmpty());
    }

    // With no program, the fallback box is shown and answered before EmailAuthors returns, so no
    // waiting is needed, and no Email dialog opens.
    void withoutAMailProgramTheFallbackNamesAddressAndSubject() {
        ModalAnswerer answer(QStringLiteral("hello"), true);
        EmailAuthors(nullptr, QString(), kAddress);
        QCOMPARE(answer.boxes(), QStringList{kFallback});
        QCOMPARE(answer.dialogs(), 0);
    }

    void senderReportsTheOutcomeOnce_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("sent");
        QTest::newRow("accepted") << m_recorder << true;
        QTest::newRow("exit status 1") << m_failing << false;
        QTest::newRow("cannot be started") << m_notExecutable << false;
    }
    // Send returns true when the message is taken and false while the sender is still busy with
    // it. The callback runs exactly once with the outcome; the 100 ms wait gives a second call
    // time to show up.
    void senderReportsTheOutcomeOnce() {
        QFETCH(QString, program);
        QFETCH(bool, sent);
        MailSender sender(program);
        QList<bool> outcomes;
        sender.setResultCallback([&](bool ok) { outcomes << ok; });
        QVERIFY(
            sender.Send(QStringLiteral("a@b.invalid"), QStringLiteral("s"), QStringLiteral("b")));
        // Busy with the first message, the sender takes no second one.
        QVERIFY(
            !sender.Send(QStringLiteral("a@b.invalid"), QStringLiteral("s"), QStringLiteral("c")));
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 1, 20000);
        QCOMPARE(outcomes.first(), sent);
        QTest::qWait(100);
        QCOMPARE(outcomes.size(), 1);
    }

    // With no program, Send refuses and the result callback is never called.
    void senderWithoutAProgramSendsNothing() {
        MailSender sender{QString()};
        bool called = false;
        sender.setResultCallback([&](bool) { called = true; });
        QVERIFY(
            !sender.Send(QStringLiteral("a@b.invalid"), QStringLiteral("s"), QStringLiteral("b")));
        QVERIFY(!called);
    }

    void headersStayOneLineEach_data() {
        QTest::addColumn<QString>("subject");
        QTest::newRow("line break in the subject")
            << QStringLiteral("VX User\r\nBcc: everyone@example.invalid");
        QTest::newRow("accented subject") << QStringLiteral("VX \u00dcser");
    }
    // The text after the line break stays inside the subject, with the CR LF shown as two spaces,
    // and no Bcc header appears. The accented subject must come back unchanged.
    void headersStayOneLineEach() {
        QFETCH(QString, subject);
        const QJsonObject mail = parseMail(MailSender::ComposeMessage(
            QStringLiteral("feedback@vexbridge.invalid"), subject, QStringLiteral("body")));
        QString expected = subject;
        expected.replace(QStringLiteral("\r\n"), QStringLiteral("  "));
        QCOMPARE(mail.value("subject").toString(), expected);
        QVERIFY(!mail.value("headers").toVariant().toStringList().contains(QStringLiteral("Bcc")));
        QCOMPARE(mail.value("body").toString(), QStringLiteral("body\n"));
    }

    // The mail program of this machine (msmtp) delivering to an SMTP server on loopback.
    void realMailProgramDeliversTheMessage() {
        const QString msmtp = QStringLiteral("/usr/sbin/sendmail");
        if (!QFileInfo(msmtp).isExecutable() ||
            !QFileInfo(msmtp).canonicalFilePath().endsWith(QStringLiteral("msmtp")))
            QSKIP("msmtp is not the mail program here");
        SmtpSink sink;
        QTemporaryDir home;
        // The configuration in a temporary HOME points delivery at the sink's port with
        // authentication and TLS off. The file is made owner-only.
        QFile rc(home.filePath(QStringLiteral(".msmtprc")));
        QVERIFY(rc.open(QIODevice::WriteOnly));
        rc.write("defaults\nauth off\ntls off\naccount default\nhost 127.0.0.1\nport " +
                 QByteArray::number(sink.port()) + "\nfrom tester@localhost\n");
        rc.close();
        QVERIFY(rc.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        const QByteArray savedHome = qgetenv("HOME");
        // HOME is swapped only while waiting for delivery and restored before any check.
        qputenv("HOME", home.path().toUtf8());

        // A lone dot line and a line starting with two dots test dot handling at both ends. The
        // sink removes the extra dot, and the body must come back exactly as typed.
        const QString typed = QStringLiteral("Line one\n.\n..two dots\nlast");
        ModalAnswerer answer(typed, true);
        EmailAuthors(nullptr, msmtp, kAddress);
        const bool delivered = QTest::qWaitFor([&] { return sink.complete; }, 20000);
        qputenv("HOME", savedHome);
        QVERIFY(delivered);
        // Angle brackets appear because the sink keeps the RCPT argument as given.
        QCOMPARE(sink.recipients, QStringList{QStringLiteral("<feedback@vexbridge.invalid>")});
        const QJsonObject mail = parseMail(sink.message);
        QCOMPARE(mail.value("subject").toString(), QStringLiteral("VX User"));
        QCOMPARE(mail.value("body").toString(), typed + u'\n');
        QTest::qWait(200);
        QVERIFY(answer.boxes().isEmpty());
    }
};

QTEST_MAIN(EmailTest)
#include "EmailTest.moc"
