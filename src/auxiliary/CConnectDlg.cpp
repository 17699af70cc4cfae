/*
 * Asks the user for an address in a single line edit. Each programmatic show copies m_strAddress
 * into the edit and focuses it. Connect copies the text back into m_strAddress before closing as
 * accepted, while Cancel leaves the field untouched.
 */
#include "auxiliary/CConnectDlg.h"

#include "auxiliary/DialogUnits.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

namespace {

constexpr const char* kCaption = "Connect";
constexpr const char* kPrompt = "Enter a teammate's IP...";
constexpr const char* kConnect = "Connect";
constexpr const char* kCancel = "Cancel";

} // namespace

CConnectDlg::CConnectDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromLatin1(kCaption));
    const DialogUnits du(font());
    setFixedSize(du.size(186, 46));

    auto* prompt = new QLabel(QString::fromLatin1(kPrompt), this);
    prompt->setGeometry(du.rect(7, 7, 108, 12));
    m_addressEdit = new QLineEdit(this);
    m_addressEdit->setObjectName(QStringLiteral("1062"));
    m_addressEdit->setGeometry(du.rect(7, 25, 95, 14));

    auto* connectButton = new QPushButton(QString::fromLatin1(kConnect), this);
    connectButton->setObjectName(QStringLiteral("1"));
    connectButton->setGeometry(du.rect(129, 7, 50, 14));
    connectButton->setDefault(true);
    connect(connectButton, &QPushButton::clicked, this, &CConnectDlg::accept);
    auto* cancelButton = new QPushButton(QString::fromLatin1(kCancel), this);
    cancelButton->setObjectName(QStringLiteral("2"));
    cancelButton->setGeometry(du.rect(129, 25, 50, 14));
    connect(cancelButton, &QPushButton::clicked, this, &CConnectDlg::reject);
    prompt->setBuddy(m_addressEdit);
    du.WidenToFit(this);
}

// Copies without any check and always returns true, so accept never refuses; empty or malformed
// text reaches m_strAddress as typed.
bool CConnectDlg::UpdateData(bool save) {
    if (save)
        m_strAddress = m_addressEdit->text();
    else
        m_addressEdit->setText(m_strAddress);
    return true;
}

void CConnectDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        UpdateData(false);
        // Focus goes to the edit after it is filled, so the user can type at once.
        m_addressEdit->setFocus(Qt::OtherFocusReason);
    }
}

void CConnectDlg::accept() {
    if (UpdateData(true))
        QDialog::accept();
}
