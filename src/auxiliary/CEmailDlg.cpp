/*
 * Collects a free-text message in a multi-line edit. Each programmatic show loads m_strMessage
 * into the edit and focuses it. Send copies the edit back into m_strMessage before accepting,
 * while Cancel leaves the field as it was. The caller should therefore read the message only after
 * exec returns accepted.
 */
#include "auxiliary/CEmailDlg.h"

#include "auxiliary/DialogUnits.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>

namespace {

constexpr const char* kCaption = "Email";
constexpr const char* kInvitation = "Please send us your comments, ideas or bug reports!";
constexpr const char* kMessageLabel = "Message";
constexpr const char* kSend = "Send";
constexpr const char* kCancel = "Cancel";

} // namespace

CEmailDlg::CEmailDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromLatin1(kCaption));
    const DialogUnits du(font());
    setFixedSize(du.size(194, 159));

    auto* invitation = new QLabel(QString::fromLatin1(kInvitation), this);
    invitation->setGeometry(du.rect(7, 7, 180, 8));
    auto* messageLabel = new QLabel(QString::fromLatin1(kMessageLabel), this);
    messageLabel->setGeometry(du.rect(7, 26, 30, 8));
    m_messageEdit = new QPlainTextEdit(this);
    m_messageEdit->setObjectName(QStringLiteral("1061"));
    m_messageEdit->setGeometry(du.rect(7, 35, 180, 94));
    // Tab leaves the edit for the buttons instead of inserting a tab character.
    m_messageEdit->setTabChangesFocus(true);

    messageLabel->setBuddy(m_messageEdit);

    // Created left to right, so that Tab goes from the message to Cancel and then to Send.
    auto* cancel = new QPushButton(QString::fromLatin1(kCancel), this);
    cancel->setObjectName(QStringLiteral("2"));
    cancel->setGeometry(du.rect(37, 138, 50, 14));
    connect(cancel, &QPushButton::clicked, this, &CEmailDlg::reject);
    auto* send = new QPushButton(QString::fromLatin1(kSend), this);
    send->setObjectName(QStringLiteral("1"));
    send->setGeometry(du.rect(106, 138, 50, 14));
    send->setDefault(true);
    connect(send, &QPushButton::clicked, this, &CEmailDlg::accept);
    du.WidenToFit(this);
}

// A plain copy in either direction with no check, always returning true; whether the message is
// empty is left to the caller.
bool CEmailDlg::UpdateData(bool save) {
    if (save)
        m_strMessage = m_messageEdit->toPlainText();
    else
        m_messageEdit->setPlainText(m_strMessage);
    return true;
}

void CEmailDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        UpdateData(false);
        // Focus is set after the edit is filled, so typing starts in the message.
        m_messageEdit->setFocus(Qt::OtherFocusReason);
    }
}

void CEmailDlg::accept() {
    if (UpdateData(true))
        QDialog::accept();
}
