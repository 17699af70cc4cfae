#include "irc/CChatLogEdit.h"

#include "app/CTeamProxyApp.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollBar>
#include <QTextCursor>

namespace {

constexpr const char* kMenuTitle = "Chat";
constexpr const char* kCopy = "Copy";
constexpr const char* kPasteServer = "Paste Server";
constexpr const char* kSound = "Sound...";
constexpr int kIdEditCopy = 57634;
constexpr int kIdPasteServer = 32790;
constexpr int kIdSound = 32795;
constexpr const char* kUnknownServerFormat = "Unknown GameSpy server format on clipboard";
constexpr const char* kSoundTitle = "Play a WAV file";
constexpr const char* kSoundFilter = "WAV Files (*.wav)";
constexpr const char* kOutsideSoundFolders =
    "The WAV must reside inside either the \"(vxpath)\\sound\"\n"
    "or \"(q2path)\\baseq2\\sound\" directories.";

constexpr char16_t kCtrlC = 3;
constexpr char16_t kCtrlV = 22;
constexpr char16_t kTab = 9;
constexpr char16_t kEscape = 27;
constexpr char16_t kDelete = 127;

// The character a key press types, as the edit control would receive it: Ctrl with a letter
// as its code 1 to 26, whatever text the platform attached; 0 for keys that type nothing
// (navigation, Alt combinations that belong to the menu).
char16_t typedCharacter(const QKeyEvent* event) {
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (mods & (Qt::AltModifier | Qt::MetaModifier))
        return 0;
    const bool control = mods & Qt::ControlModifier;
    if (control && event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z)
        return char16_t(event->key() - Qt::Key_A + 1);
    const QString text = event->text();
    if (text.isEmpty())
        return 0;
    const char16_t c = text.at(0).unicode();
    if (control && c >= 0x20)
        return 0;
    // Tab and Esc belong to the dialog (focus change, close); Delete is an editing key.
    if (c == kTab || c == kEscape || c == kDelete)
        return 0;
    return c;
}

void showMessage(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Warning, QGuiApplication::applicationDisplayName(), text,
                    QMessageBox::Ok, parent);
    box.exec();
}

QString defaultChooser(QWidget* parent, const QString& title, const QString& folder,
                       const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, folder, filter);
}

} // namespace

CChatLogEdit::CChatLogEdit(QWidget* parent)
    : QPlainTextEdit(parent), m_fileChooser(defaultChooser) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(true);
    // The log only grows; keeping every append for undo would double its memory for nothing.
    setUndoRedoEnabled(false);
}

void CChatLogEdit::AppendLine(const QString& line) {
    QString text = line;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    appendPlainText(text);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void CChatLogEdit::PrependText(const QString& text) {
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (lines.endsWith(u'\n'))
        lines.chop(1);
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::Start);
    const bool empty = document()->isEmpty();
    cursor.insertText(empty ? lines : lines + u'\n');
}

void CChatLogEdit::keyPressEvent(QKeyEvent* event) {
    // Enter is the window's: it presses the default button, as in any edit that does not
    // take the return key for itself.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->ignore();
        return;
    }
    const char16_t c = typedCharacter(event);
    if (c == 0) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    if (c == kCtrlC)
        OnEditCopy();
    else if (c == kCtrlV)
        OnPasteServer();
    // Chat is typed in the entry line; the character itself goes nowhere.
    moveFocusToEntry();
    event->accept();
}

void CChatLogEdit::inputMethodEvent(QInputMethodEvent* event) {
    if (event->commitString().isEmpty()) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    moveFocusToEntry();
    event->accept();
}

void CChatLogEdit::moveFocusToEntry() {
    if (m_chatEntry)
        m_chatEntry->setFocus(Qt::OtherFocusReason);
}

void CChatLogEdit::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(QString::fromLatin1(kMenuTitle), this);
    auto add = [&menu](const char* text, int id) {
        QAction* action = menu.addAction(QString::fromLatin1(text));
        action->setObjectName(QString::number(id));
        return action;
    };
    QAction* copy = add(kCopy, kIdEditCopy);
    copy->setEnabled(textCursor().hasSelection());
    QAction* paste = add(kPasteServer, kIdPasteServer);
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    paste->setEnabled(clip && clip->hasText());
    menu.addSeparator();
    QAction* sound = add(kSound, kIdSound);
    connect(copy, &QAction::triggered, this, &CChatLogEdit::OnEditCopy);
    connect(paste, &QAction::triggered, this, &CChatLogEdit::OnPasteServer);
    connect(sound, &QAction::triggered, this, &CChatLogEdit::OnSound);
    menu.exec(event->globalPos());
    event->accept();
}

// The log holds only what the program wrote: text dropped or pasted by other means (the X11
// middle button, Shift+Insert) never enters it.
bool CChatLogEdit::canInsertFromMimeData(const QMimeData*) const {
    return false;
}

void CChatLogEdit::insertFromMimeData(const QMimeData*) {}

void CChatLogEdit::OnEditCopy() {
    copy();
    QTextCursor cursor = textCursor();
    cursor.clearSelection();
    setTextCursor(cursor);
}

void CChatLogEdit::OnPasteServer() {
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    if (!clip || !clip->hasText())
        return;
    const QString text = clip->text();
    if (m_captureServer && m_captureServer(text))
        return;
    showMessage(this, QString::fromLatin1(kUnknownServerFormat));
}

void CChatLogEdit::OnSound() {
    // The working folder of this moment, not the program's folder.
    const QString ownFolder = QDir::currentPath() + QStringLiteral("/sound/");
    const QString gameFolder = theApp().m_strQ2Path + QStringLiteral("baseq2/sound/");
    const QString chosen = m_fileChooser(window(), QString::fromLatin1(kSoundTitle), ownFolder,
                                         QString::fromLatin1(kSoundFilter));
    if (chosen.isEmpty())
        return;
    const QString cue = CueNameFor(chosen, ownFolder, gameFolder);
    if (cue.isEmpty()) {
        showMessage(this, QString::fromLatin1(kOutsideSoundFolders));
        return;
    }
    if (m_soundChosen)
        m_soundChosen(cue);
}

QString CChatLogEdit::CueNameFor(const QString& path, const QString& ownFolder,
                                 const QString& gameFolder) {
    const QString file = QDir::toNativeSeparators(QDir::cleanPath(path)).toLower();
    for (const QString& folder : {ownFolder, gameFolder}) {
        QString prefix = QDir::cleanPath(folder);
        if (!prefix.endsWith(u'/'))
            prefix += u'/';
        prefix = QDir::toNativeSeparators(prefix).toLower();
        // Inside the folder, not merely naming it somewhere along the path.
        if (file.startsWith(prefix) && file.size() > prefix.size()) {
            QString cue = file.mid(prefix.size());
            cue.replace(u'/', u'\\');
            return cue;
        }
    }
    return QString();
}
