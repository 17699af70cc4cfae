/*
 * Lets the user email the authors. With an empty address EmailAuthors does nothing, and with no
 * mail program path it shows a warning naming the address and subject. Otherwise it runs the Email
 * dialog and hands the message to a MailSender whose result comes back later. A failed send shows
 * a warning that does not block the caller, and closing that warning queues the same function
 * again with the typed text as the draft. The cycle repeats until a send succeeds or the user
 * cancels.
 */
#include "auxiliary/EmailCommand.h"

#include "app/CTeamProxyApp.h"
#include "auxiliary/CEmailDlg.h"
#include "auxiliary/MailSender.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace {

// %1 takes the address and %2 the subject.
constexpr const char* kNoMailSystem =
    "Cannot email from this program: this computer has no mail transport (a sendmail "
    "program).\nPlease use your regular email program and send mail\nto %1.\nPlease use "
    "\"%2\" as the subject.";
constexpr const char* kSendFailed =
    "The message could not be sent. It is shown again, so that you can try once more or "
    "copy it.";

} // namespace

QString FeedbackAddress() {
    return QStringLiteral(VX_AUTHORS_EMAIL);
}

void EmailAuthors(QWidget* parent) {
    EmailAuthors(parent, MailSender::ProgramPath(), FeedbackAddress());
}

void EmailAuthors(QWidget* parent, const QString& mailProgram, const QString& address,
                  const QString& draft) {
    if (address.isEmpty())
        return;
    if (mailProgram.isEmpty()) {
        QMessageBox box(
            QMessageBox::Warning, CTeamProxyApp::AppName(),
            QString::fromLatin1(kNoMailSystem).arg(address, QString::fromLatin1(kFeedbackSubject)),
            QMessageBox::Ok, parent);
        box.exec();
        return;
    }
    CEmailDlg dlg(parent);
    dlg.m_strMessage = draft;
    // Cancel, or an accepted but empty message, ends here without sending.
    if (dlg.exec() != QDialog::Accepted || dlg.m_strMessage.isEmpty())
        return;
    const QString message = dlg.m_strMessage;
    // QPointer becomes null if the parent is destroyed while the send runs, so the failure box and
    // the retry then get no parent instead of a dangling one.
    QPointer<QWidget> owner(parent);
    // The outcome arrives from the event loop; the box must not hold up whatever runs there.
    // The typed text is not thrown away: once the box is closed the dialog offers it again.
    auto reportFailure = [owner, mailProgram, address, message] {
        auto* box = new QMessageBox(QMessageBox::Warning, CTeamProxyApp::AppName(),
                                    QString::fromLatin1(kSendFailed), QMessageBox::Ok, owner);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::ApplicationModal);
        QObject::connect(box, &QMessageBox::finished, [owner, mailProgram, address, message] {
            // Queued on the application object, so the retry dialog opens after the box's finished
            // signal has returned, not inside it.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [owner, mailProgram, address, message] {
                    EmailAuthors(owner, mailProgram, address, message);
                },
                Qt::QueuedConnection);
        });
        box->show();
    };
    auto* sender = new MailSender(mailProgram);
    // The sender is removed with deleteLater, so it still exists while this callback runs.
    sender->setResultCallback([sender, reportFailure](bool sent) {
        sender->deleteLater();
        if (!sent)
            reportFailure();
    });
    if (!sender->Send(address, QString::fromLatin1(kFeedbackSubject), message)) {
        delete sender;
        reportFailure();
    }
}
