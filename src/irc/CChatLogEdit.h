#pragma once

#include <QPlainTextEdit>

#include <functional>

// The team chat log. Only the program writes to it; appending costs the same however long
// the log has grown. Typing into it sends the focus to the chat entry line instead; Ctrl+C
// and the context menu copy a selection, Ctrl+V and "Paste Server" take a game server from
// the clipboard, and "Sound..." sends a WAV cue to the team.
class CChatLogEdit : public QPlainTextEdit {
    Q_OBJECT
  public:
    // Returns the chosen file's path, or an empty string when the user cancelled.
    using FileChooser = std::function<QString(QWidget* parent, const QString& title,
                                              const QString& folder, const QString& filter)>;

    explicit CChatLogEdit(QWidget* parent = nullptr);

    void AppendLine(const QString& line);
    // Inserts text (lines separated by CR LF or LF) above the existing lines.
    void PrependText(const QString& text);

    // Where typed characters send the keyboard focus.
    void setChatEntry(QWidget* entry) { m_chatEntry = entry; }
    // Takes a game server out of clipboard text; true when one was found (it then shows the
    // capture and refreshes the window itself). Without one every paste is refused.
    void setCaptureServer(std::function<bool(const QString& text)> capture) {
        m_captureServer = std::move(capture);
    }
    // Plays a chosen cue and sends it to the team; the cue name is in its wire form, lower
    // case with backslashes ("team\go.wav").
    void setSoundChosen(std::function<void(const QString& cue)> chosen) {
        m_soundChosen = std::move(chosen);
    }
    // Replaces the file-open dialog of "Sound...".
    void setFileChooser(FileChooser chooser) { m_fileChooser = std::move(chooser); }

    // The cue name of path: the part after the own or the game sound folder, compared in
    // lower case with native separators, lower-cased, with backslashes; empty when the file
    // lies in neither folder. Both folders end in a separator.
    static QString CueNameFor(const QString& path, const QString& ownFolder,
                              const QString& gameFolder);

  public slots:
    void OnEditCopy();
    void OnPasteServer();
    void OnSound();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

  private:
    void moveFocusToEntry();

    QWidget* m_chatEntry = nullptr;
    std::function<bool(const QString&)> m_captureServer;
    std::function<void(const QString&)> m_soundChosen;
    FileChooser m_fileChooser;
};
