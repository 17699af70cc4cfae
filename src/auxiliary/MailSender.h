#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class QProcess;

// Sends one message through the local mail submission program (`sendmail -t -oi`), the
// Linux counterpart of the Windows mail interface. Nothing waits: the program runs as a
// child process and its outcome comes back through a callback on the calling thread.
class MailSender : public QObject {
    Q_OBJECT
  public:
    // true when the mail program accepted the message (it ended with exit code 0).
    using ResultCallback = std::function<void(bool sent)>;

    // program: the mail submission program to run; by default the one this machine has.
    explicit MailSender(const QString& program = ProgramPath(), QObject* parent = nullptr);
    ~MailSender() override;

    // A mail program exists here. Looked up once per process, like the presence of the mail
    // system it stands in for.
    static bool IsAvailable();
    // That program's path: "sendmail" on PATH, else in /usr/sbin or /usr/lib; empty if none.
    static QString ProgramPath();
    // The look-up itself: each absolute folder of searchPath (colon-separated), then the
    // fallback folders. Empty and relative PATH entries are skipped, so a "sendmail" in
    // whatever folder happens to be current is never run.
    static QString FindProgram(const QString& searchPath, const QStringList& fallbackFolders);

    // The message as handed to the program: To, Subject (RFC 2047 when not plain ASCII), a
    // UTF-8 text/plain body in quoted-printable, so that long lines and any characters
    // survive every mail hop. Line breaks of the body may be CR LF, CR or LF.
    static QByteArray ComposeMessage(const QString& to, const QString& subject,
                                     const QString& body);

    void setResultCallback(ResultCallback callback) { m_resultCallback = std::move(callback); }

    // Starts handing the message over. false when that cannot even begin (no program given,
    // or this sender is still busy with a message); otherwise the callback reports the
    // outcome exactly once. A program that cannot be started, fails, or takes longer than
    // the deadline counts as a failed send.
    bool Send(const QString& to, const QString& subject, const QString& body);

    static constexpr int kDeadlineMs = 120000;

  private:
    void finish(bool sent);

    QString m_program;
    QProcess* m_process = nullptr;
    QTimer m_deadline;
    ResultCallback m_resultCallback;
};
