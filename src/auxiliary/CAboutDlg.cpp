/*
 * Builds the About dialog and the notice text it shows. buildNotice joins the fixed paragraphs
 * into m_strNotice with CR LF separators. When FeedbackAddress returns an address, it also adds a
 * closing line that names it. The constructor places the two pictures, the name, version and maker
 * lines, the OK button and the notice edit. showEvent then copies m_strNotice into the edit on
 * each programmatic show, turning CR LF into the edit's line feeds.
 */
#include "auxiliary/CAboutDlg.h"

#include "auxiliary/DialogUnits.h"
#include "auxiliary/EmailCommand.h"

#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStringList>

namespace {

constexpr const char* kCaption = "About VX";
constexpr const char* kProductName = "Vexbridge";
constexpr const char* kVersionFormat = "Version %1";
constexpr const char* kMakerPrefix = "By ";
constexpr const char* kLeftArt = ":/vexbridge/about-left.png";
constexpr const char* kRightArt = ":/vexbridge/about-right.png";

// Each empty string becomes an empty paragraph, so joining with CR LF leaves a blank line between
// two texts.
const char* const kNoticeParagraphs[] = {
    "Vexbridge links the players of a Quake 2 team. Start the game through it and your team "
    "chat reaches your teammates' games, windows and speech, over direct links between your "
    "copies or through IRC.",
    "",
    "Each teammate runs a copy. Copies connect to each other on the listen port (2791 unless "
    "changed in Preferences) and must share the same team password.",
    "",
    "The game talks to the game server through this program on UDP port 27909. Nothing of the "
    "game is changed except the team lines and notices the program adds for you.",
    "",
    "Quake 2 is a product of id Software. Vexbridge is an independent program, neither made "
    "nor endorsed by id Software.",
    "",
    "This program comes with no warranty. Use it at your own risk, and be fair to the server "
    "you play on: some servers do not allow proxies.",
    "",
    "Vexbridge is free software under the MIT licence.",
};
constexpr const char* kWriteTo = "Write to the makers at ";

QString makerLine() {
    return QString::fromLatin1(kMakerPrefix) + QString::fromLatin1(kAuthorsName);
}

QString buildNotice() {
    QStringList paragraphs;
    for (const char* paragraph : kNoticeParagraphs)
        paragraphs << QString::fromLatin1(paragraph);
    // The closing sentence and the blank line before it are added only for a non-empty address;
    // otherwise the notice ends at the last fixed paragraph.
    const QString address = FeedbackAddress();
    if (!address.isEmpty())
        paragraphs << QString() << QString::fromLatin1(kWriteTo) + address + u'.';
    // Separators go only between entries, so the notice has no final line end; e.g. "A", "", "B"
    // give "A\r\n\r\nB".
    return paragraphs.join(QStringLiteral("\r\n"));
}

} // namespace

// The notice is built once here, so m_strNotice already holds it before the first show and a
// caller can replace it beforehand.
CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent), m_strNotice(buildNotice()) {
    setWindowTitle(QString::fromLatin1(kCaption));
    // Every coordinate below is in dialog units measured from the font at construction, so a font
    // set later does not change these sizes.
    const DialogUnits du(font());
    setFixedSize(du.size(292, 218));

    // Each picture is scaled to fit its rectangle with its aspect ratio kept and is centred, so
    // spare space falls evenly on both sides.
    auto picture = [this](const char* resource, const QRect& area) {
        auto* label = new QLabel(this);
        label->setGeometry(area);
        label->setAlignment(Qt::AlignCenter);
        label->setPixmap(QPixmap(QString::fromLatin1(resource))
                             .scaled(area.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        return label;
    };
    picture(kLeftArt, du.rect(7, 7, 73, 68));
    picture(kRightArt, du.rect(213, 7, 72, 66));

    // The text lines sit centred between the two pictures.
    auto line = [this, &du](const QString& text, int y, int h) {
        auto* label = new QLabel(text, this);
        label->setGeometry(du.rect(84, y, 125, h));
        label->setAlignment(Qt::AlignCenter);
        return label;
    };
    QLabel* name = line(QString::fromLatin1(kProductName), 12, 12);
    // The name gets a bold copy of its own font at 1.4 times the point size (9 pt becomes 12.6
    // pt); WidenToFit at the end grows the label if the larger text no longer fits.
    QFont bold = name->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.4);
    name->setFont(bold);
    line(QString::fromLatin1(kVersionFormat).arg(QStringLiteral(VX_VERSION)), 27, 8);
    line(makerLine(), 39, 8);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->setGeometry(du.rect(130, 57, 32, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CAboutDlg::accept);

    m_noticeEdit = new QPlainTextEdit(this);
    m_noticeEdit->setObjectName(QStringLiteral("1071"));
    m_noticeEdit->setGeometry(du.rect(7, 86, 278, 125));
    // With the scroll bar always present, the text area keeps the same width whether or not the
    // notice overflows.
    m_noticeEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_noticeEdit->setTabChangesFocus(true);
    // Called last, after every control exists, so that it sees them all.
    du.WidenToFit(this);
}

// Saving turns the edit's line feeds into CR LF and loading does the reverse, so the field keeps
// CR LF separators; it always returns true.
bool CAboutDlg::UpdateData(bool save) {
    if (save) {
        m_strNotice = m_noticeEdit->toPlainText();
        m_strNotice.replace(u'\n', QStringLiteral("\r\n"));
    } else {
        QString shown = m_strNotice;
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        m_noticeEdit->setPlainText(shown);
    }
    return true;
}

void CAboutDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only programmatic shows (show or exec) refill the edit; a spontaneous show from the window
    // system leaves it as it is.
    if (!event->spontaneous())
        UpdateData(false);
}
