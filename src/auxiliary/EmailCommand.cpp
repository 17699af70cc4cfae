#include "auxiliary/EmailCommand.h"

#include "auxiliary/CEmailDlg.h"
#include "auxiliary/MailSender.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace {

constexpr const char* kNoMailSystem =
    "Cannot email from this program without MAPI support.\nPlease use your regular email "
    "program and send mail\nto %1.\nPlease use \"%2\" as the subject.";
constexpr const char* kSendFailed = "The message could not be sent.";

void showSendFailure(QWidget* parent) {
    // The outcome arrives from the event loop; the box must not hold up whatever runs there.
    auto* box = new QMessageBox(QMessageBox::Warning, QGuiApplication::applicationDisplayName(),
                                QString::fromLatin1(kSendFailed), QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}

} // namespace

void EmailAuthors(QWidget* parent) {
    EmailAuthors(parent, MailSender::ProgramPath());
}

void EmailAuthors(QWidget* parent, const QString& mailProgram) {
    if (mailProgram.isEmpty()) {
        QMessageBox box(
            QMessageBox::Warning, QGuiApplication::applicationDisplayName(),
            QString::fromLatin1(kNoMailSystem)
                .arg(QString::fromLatin1(kFeedbackAddress), QString::fromLatin1(kFeedbackSubject)),
            QMessageBox::Ok, parent);
        box.exec();
        return;
    }
    CEmailDlg dlg(parent);
    if (dlg.exec() != QDialog::Accepted || dlg.m_strMessage.isEmpty())
        return;
    auto* sender = new MailSender(mailProgram);
    QPointer<QWidget> owner(parent);
    sender->setResultCallback([sender, owner](bool sent) {
        sender->deleteLater();
        if (!sent)
            showSendFailure(owner);
    });
    if (!sender->Send(QString::fromLatin1(kFeedbackAddress), QString::fromLatin1(kFeedbackSubject),
                      dlg.m_strMessage)) {
        delete sender;
        showSendFailure(parent);
    }
}
