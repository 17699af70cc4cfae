/*
 * Edits the program's preferences through fields that the caller sets before exec and reads after
 * OK. Each programmatic show runs OnInitDialog, which loads the fields into the controls, places
 * the Say_Team slider from the application and hides the password again. OK runs UpdateData(true),
 * and its listen-port check can refuse the value with a message and keep the dialog open. Only
 * when the check passes is the slider written back to the application and the dialog accepted.
 */
#include "auxiliary/CPreferencesDlg.h"

#include "app/CTeamProxyApp.h"
#include "auxiliary/DialogUnits.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QSlider>

namespace {

constexpr const char* kCaption = "Preferences";
constexpr const char* kNotAnInteger = "Please enter an integer.";
// The numbers in this text must match kMinListenPort and kMaxListenPort; changing one means
// changing the other.
constexpr const char* kListenPortRange = "Please enter an integer between 1025 and 65535.";
constexpr const char* kShowPassword = "Show";
constexpr const char* kOldStyleLinks = "Allow old-style links (team password sent in clear)";
// Two lines under the check box.
constexpr const char* kOldStyleWarning[] = {
    "Only for teammates whose program knows no other way to link:",
    "anyone on the network between you can read the password and the chat."};
// Values below 1025 are refused; 65535 is the largest value a 16-bit port field holds.
constexpr unsigned kMinListenPort = 1025;
constexpr unsigned kMaxListenPort = 65535;

// Say_Team positions: Normal, Private, IRC.
constexpr int kSayTeamFirst = 0;
// The slider runs from 0 to 2, one position for each of the three labels drawn under it.
constexpr int kSayTeamLast = 2;

} // namespace

CPreferencesDlg::CPreferencesDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromLatin1(kCaption));
    buildControls();
}

CPreferencesDlg::~CPreferencesDlg() = default;

void CPreferencesDlg::buildControls() {
    const DialogUnits du(font());
    setFixedSize(du.size(286, 206));

    // Each helper makes a child of the dialog at a template rectangle; the numeric id becomes the
    // control's object name as text.
    auto label = [this, &du](const char* text, int x, int y, int w, int h,
                             QWidget* buddy = nullptr) {
        auto* l = new QLabel(QString::fromLatin1(text), this);
        l->setGeometry(du.rect(x, y, w, h));
        l->setBuddy(buddy);
        return l;
    };
    auto edit = [this, &du](int id, int x, int y, int w, int h) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::number(id));
        e->setGeometry(du.rect(x, y, w, h));
        return e;
    };
    auto check = [this, &du](int id, const char* text, int x, int y, int w, int h) {
        auto* c = new QCheckBox(QString::fromLatin1(text), this);
        c->setObjectName(QString::number(id));
        c->setGeometry(du.rect(x, y, w, h));
        return c;
    };
    auto button = [this, &du](int id, const char* text, int x, int y, int w, int h) {
        auto* b = new QPushButton(QString::fromLatin1(text), this);
        b->setObjectName(QString::number(id));
        b->setGeometry(du.rect(x, y, w, h));
        return b;
    };

    // Each edit is made before its label, so that the label can take it as buddy when created.
    m_q2PathEdit = edit(1018, 38, 6, 181, 14);
    label("Q2 path", 7, 6, 26, 12, m_q2PathEdit);
    m_q2CmdEdit = edit(1019, 38, 25, 181, 14);
    label("Q2 cmd", 7, 26, 26, 11, m_q2CmdEdit);
    QPushButton* ok = button(1, "OK", 229, 6, 50, 14);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CPreferencesDlg::accept);
    QPushButton* cancel = button(2, "Cancel", 229, 25, 50, 14);
    connect(cancel, &QPushButton::clicked, this, &CPreferencesDlg::reject);

    m_centerprintCheck = check(1029, "Centerprint private msgs", 38, 55, 91, 10);
    m_ircCheck = check(1047, "mIRC chat in console", 38, 67, 83, 10);
    m_nickScanCheck = check(1056, "Scan Q2 Text for Nicks", 38, 79, 90, 10);
    m_spamGuardCheck = check(1055, "Reduce spam", 38, 91, 60, 10);
    m_extSoundCheck = check(1054, "Play WAVs externally", 38, 103, 83, 10);
    m_ttsCheck = check(1045, "Text-to-Speech", 38, 115, 65, 10);
    m_noGameTtsCheck = check(1057, "Not During Game", 45, 127, 71, 10);
    m_trayIconCheck = check(1063, "Tray icon", 38, 139, 83, 10);
    m_notifyCheck = check(1064, "Desktop notifications", 38, 151, 90, 10);

    QLabel* sayTeam = label("Say_Team", 185, 55, 47, 12);
    m_sayTeamSlider = new QSlider(Qt::Horizontal, this);
    // This label exists before its slider, so the buddy is set afterwards.
    sayTeam->setBuddy(m_sayTeamSlider);
    m_sayTeamSlider->setObjectName(QStringLiteral("1050"));
    m_sayTeamSlider->setGeometry(du.rect(149, 66, 106, 14));
    m_sayTeamSlider->setTickPosition(QSlider::TicksBelow);
    m_sayTeamSlider->setTickInterval(1);
    // With a tick interval and page step of one, each click or page key moves exactly one
    // position.
    m_sayTeamSlider->setPageStep(1);
    label("Normal", 154, 80, 24, 8);
    label("Private", 196, 80, 24, 8);
    label("IRC", 232, 80, 14, 8);

    m_passwordEdit = edit(1046, 200, 102, 50, 14);
    label("Password", 154, 103, 44, 11, m_passwordEdit);
    // The team password is not shown to whoever looks over the shoulder unless asked for.
    m_passwordEdit->setEchoMode(QLineEdit::Password);
    m_showPasswordCheck = check(0, kShowPassword, 253, 104, 30, 10);
    m_showPasswordCheck->setObjectName(QStringLiteral("showPassword"));
    // Toggling only changes how the edit echoes; the text and m_strPassword stay as they are.
    connect(m_showPasswordCheck, &QCheckBox::toggled, this, [this](bool shown) {
        m_passwordEdit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });
    m_listenPortEdit = edit(1059, 200, 120, 50, 14);
    label("Listen Port", 154, 120, 45, 12, m_listenPortEdit);

    m_oldStyleCheck = check(1060, kOldStyleLinks, 7, 166, 272, 10);
    // Both warning lines take the check box as buddy; they are plain text and accept no input.
    label(kOldStyleWarning[0], 18, 178, 261, 10, m_oldStyleCheck);
    label(kOldStyleWarning[1], 18, 189, 261, 10, m_oldStyleCheck);

    // Called after every control exists, so that each text control can grow for the actual font.
    du.WidenToFit(this);
}

void CPreferencesDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only programmatic shows reload the controls; a spontaneous show from the window system keeps
    // what the user has typed.
    if (!event->spontaneous())
        OnInitDialog();
}

void CPreferencesDlg::OnInitDialog() {
    UpdateData(false);
    m_sayTeamSlider->setRange(kSayTeamFirst, kSayTeamLast);
    // A value from a hand-edited file outside the range shows at the nearest end.
    m_sayTeamSlider->setValue(qBound(kSayTeamFirst, theApp().m_nSayTeam, kSayTeamLast));
    // Shown again after a Cancel, the password is hidden again like every other control is back
    // to what was stored.
    m_showPasswordCheck->setChecked(false);
}

// The order matters on save. Fields exchanged before the listen port are already overwritten when
// the port is refused, while those after it keep their old values until a later OK succeeds.
bool CPreferencesDlg::UpdateData(bool save) {
    auto text = [save](QLineEdit* edit, QString& field) {
        if (save)
            field = edit->text();
        else
            edit->setText(field);
    };
    // On save a box gives 1 or 0; on load any non-zero value checks the box, so a field of 2 shows
    // checked and is stored back as 1.
    auto check = [save](QCheckBox* box, int& field) {
        if (save)
            field = box->isChecked() ? 1 : 0;
        else
            box->setChecked(field != 0);
    };

    text(m_q2CmdEdit, m_strQ2Cmd);
    text(m_q2PathEdit, m_strQ2Path);
    check(m_centerprintCheck, m_bCenterprint);
    text(m_passwordEdit, m_strPassword);
    check(m_ttsCheck, m_bTTS);
    check(m_ircCheck, m_bIrc);
    check(m_extSoundCheck, m_bExtSound);
    if (!exchangeListenPort(save))
        return false;
    check(m_spamGuardCheck, m_bSpamGuard);
    check(m_nickScanCheck, m_bNickScan);
    check(m_noGameTtsCheck, m_bNoGameTTS);
    check(m_oldStyleCheck, m_bOldStyleLinks);
    check(m_trayIconCheck, m_bTrayIcon);
    check(m_notifyCheck, m_bNotify);
    return true;
}

// Loading writes the port in decimal without a check. Saving accepts only a trimmed run of ASCII
// digits whose value lies between 1025 and 65535.
bool CPreferencesDlg::exchangeListenPort(bool save) {
    if (!save) {
        m_listenPortEdit->setText(QString::number(m_nListenPort));
        return true;
    }
    const QString typed = m_listenPortEdit->text().trimmed();
    // An empty or blank entry starts as false, so it is refused as not an integer.
    bool digitsOnly = !typed.isEmpty();
    // Only ASCII digits count, so "+2791" or "27 91" gets the not-an-integer message.
    for (QChar c : typed)
        digitsOnly = digitsOnly && c >= u'0' && c <= u'9';
    const char* refusal = nullptr;
    unsigned port = 0;
    if (!digitsOnly) {
        refusal = kNotAnInteger;
    } else {
        bool fits = false;
        // After the digit check, the conversion fails only when the value is too large for its
        // type. "2791" passes, while "80" and "70000" get the range message.
        const qulonglong value = typed.toULongLong(&fits);
        // Too many digits for any integer is out of range too, not a different error.
        if (!fits || value < kMinListenPort || value > kMaxListenPort)
            refusal = kListenPortRange;
        else
            port = unsigned(value);
    }
    // m_nListenPort changes only for an accepted value; a refusal leaves the previous port in the
    // field.
    if (!refusal) {
        m_nListenPort = port;
        return true;
    }
    // The box is modal to this dialog, and exec blocks until it is closed.
    QMessageBox box(QMessageBox::Warning, CTeamProxyApp::AppName(), QString::fromLatin1(refusal),
                    QMessageBox::Ok, this);
    box.exec();
    // Not every window system hands activation back when the box goes.
    activateWindow();
    // Focus and a full selection return to the port edit, so retyping replaces the refused text.
    m_listenPortEdit->setFocus(Qt::OtherFocusReason);
    m_listenPortEdit->selectAll();
    return false;
}

void CPreferencesDlg::accept() {
    // A refused port keeps the dialog open with everything the user entered still in place.
    if (!UpdateData(true))
        return;
    // Only OK takes the slider: Cancel, Esc or the close box leave the mode as it was.
    theApp().m_nSayTeam = m_sayTeamSlider->value();
    QDialog::accept();
}
