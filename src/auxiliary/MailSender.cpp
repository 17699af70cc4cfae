#include "auxiliary/MailSender.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

namespace {

constexpr const char* kProgramName = "sendmail";
// Recipients come from the To header; a line holding a single dot does not end the message.
const QStringList kArguments = {QStringLiteral("-t"), QStringLiteral("-oi")};
// Quoted-printable lines stay within 76 characters including the soft break's "=".
constexpr int kMaxEncodedLine = 75;

// Header values are one line: a line break in one would start a header of its own.
QByteArray headerText(const QString& value) {
    QString line = value;
    line.replace(u'\r', u' ').replace(u'\n', u' ');
    bool plain = true;
    for (QChar c : line)
        plain = plain && c.unicode() >= 0x20 && c.unicode() < 0x7f;
    if (plain)
        return line.toLatin1();
    return "=?UTF-8?B?" + line.toUtf8().toBase64() + "?=";
}

QByteArray quotedPrintable(const QString& body) {
    QString text = body;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    const QList<QByteArray> lines = text.toUtf8().split('\n');
    QByteArray encoded;
    for (const QByteArray& line : lines) {
        QByteArray out;
        int column = 0;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const auto byte = static_cast<unsigned char>(line[i]);
            const bool last = i + 1 == line.size();
            // Blanks at a line's end would be stripped in transit, so they are encoded.
            const bool literal = (byte >= 33 && byte <= 126 && byte != '=') ||
                                 ((byte == ' ' || byte == '\t') && !last);
            QByteArray token;
            if (literal)
                token.append(char(byte));
            else
                token.append('=').append(
                    QByteArray::number(byte, 16).toUpper().rightJustified(2, '0'));
            if (column + token.size() > kMaxEncodedLine) {
                out.append("=\n");
                column = 0;
            }
            out.append(token);
            column += int(token.size());
        }
        encoded.append(out).append('\n');
    }
    return encoded;
}

} // namespace

MailSender::MailSender(const QString& program, QObject* parent)
    : QObject(parent), m_program(program) {
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        if (m_process)
            m_process->kill();
    });
}

MailSender::~MailSender() {
    // Nobody is left to hear the outcome; the child process goes with its QProcess.
    if (m_process)
        m_process->disconnect(this);
}

bool MailSender::IsAvailable() {
    return !ProgramPath().isEmpty();
}

QString MailSender::ProgramPath() {
    static const QString path = FindProgram(
        qEnvironmentVariable("PATH"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/lib")});
    return path;
}

QString MailSender::FindProgram(const QString& searchPath, const QStringList& fallbackFolders) {
    QStringList folders;
    for (const QString& folder : searchPath.split(u':', Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(folder))
            folders << folder;
    }
    folders << fallbackFolders;
    // An empty list would make the search fall back to the process's own PATH.
    if (folders.isEmpty())
        return QString();
    return QStandardPaths::findExecutable(QString::fromLatin1(kProgramName), folders);
}

QByteArray MailSender::ComposeMessage(const QString& to, const QString& subject,
                                      const QString& body) {
    QByteArray message;
    message.append("To: ").append(headerText(to)).append('\n');
    message.append("Subject: ").append(headerText(subject)).append('\n');
    message.append("MIME-Version: 1.0\n");
    message.append("Content-Type: text/plain; charset=UTF-8\n");
    message.append("Content-Transfer-Encoding: quoted-printable\n");
    message.append('\n');
    message.append(quotedPrintable(body));
    return message;
}

bool MailSender::Send(const QString& to, const QString& subject, const QString& body) {
    if (m_program.isEmpty() || m_process)
        return false;
    m_process = new QProcess(this);
    m_process->setProgram(m_program);
    m_process->setArguments(kArguments);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    // The mail program's own complaints stay visible to whoever started us from a terminal.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finish(false);
    });
    connect(m_process, &QProcess::finished, this,
            [this](int exitCode, QProcess::ExitStatus status) {
                finish(status == QProcess::NormalExit && exitCode == 0);
            });
    // Read-write, though nothing is read: a write-only start sends standard error to the null
    // device as well, which clashes with forwarding it and makes Qt warn at every send.
    m_process->start();
    // Written into the pipe by the event loop as the program reads; nothing blocks here.
    m_process->write(ComposeMessage(to, subject, body));
    m_process->closeWriteChannel();
    m_deadline.start(kDeadlineMs);
    return true;
}

void MailSender::finish(bool sent) {
    if (!m_process)
        return;
    m_deadline.stop();
    m_process->disconnect(this);
    m_process->deleteLater();
    m_process = nullptr;
    if (ResultCallback callback = m_resultCallback)
        callback(sent);
}
