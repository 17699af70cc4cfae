#pragma once

#include <QAbstractScrollArea>
#include <QList>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class QTextLayout;

// The team chat log. Only the program writes to it. It keeps its lines as plain strings and
// lays out only the lines on screen, so a long evening's log costs little memory and an
// appended line costs the same however long the log has grown; the view catches up with
// appended lines a few times a second, never once per line, because painting shares the main
// thread with the game relay.
//
// The user selects with the mouse (double click: a word) or with the keys of an edit control: the
// arrows, Home, End, PgUp and PgDn move the caret, with Shift they extend the selection, with
// Ctrl Home and End go to the log's ends. Typing into it sends the focus to the chat entry line
// instead; Ctrl+C and the context menu copy the selection (and Ctrl+Insert, which keeps it),
// Ctrl+V and "Paste Server" take a game server from the clipboard, and "Sound..." sends a WAV
// cue to the team.
class CChatLogEdit : public QAbstractScrollArea {
    Q_OBJECT
  public:
    // Returns the chosen file's path, or an empty string when the user cancelled.
    using FileChooser = std::function<QString(QWidget* parent, const QString& title,
                                              const QString& folder, const QString& filter)>;

    // The most lines the log keeps. A guessing peer or a long night adds lines without end; the
    // oldest go, and the top line then says so.
    static constexpr qsizetype kDefaultMaxLines = 10000;

    explicit CChatLogEdit(QWidget* parent = nullptr);
    ~CChatLogEdit() override;

    // Trims the log to at most lines lines besides the notice of removed lines.
    void setMaxLines(qsizetype lines);
    qsizetype maxLines() const { return m_maxLines; }
    // The top line once the oldest lines have gone.
    static QString TrimmedNotice(qsizetype maxLines);

    // Adds text (lines separated by CR LF or LF) below the existing lines and shows the newest.
    void AppendLine(const QString& line);
    // A one-line notice that later counts rewrite in place: fresh adds it below the existing
    // lines; otherwise the one shown last is rewritten, or added again when the oldest lines
    // took it away.
    void ShowUpdatingLine(const QString& line, bool fresh);
    // Inserts text (lines separated by CR LF or LF) above the existing lines.
    void PrependText(const QString& text);
    void setPlainText(const QString& text);
    void clear();

    // The lines joined with LF.
    QString toPlainText() const;
    qsizetype lineCount() const { return m_lines.size(); }

    // Selections run from a line and column to another; the order does not matter.
    void setSelection(int fromLine, int fromColumn, int toLine, int toColumn);
    void selectAll();
    void clearSelection();
    bool hasSelection() const { return m_anchor != m_cursor; }
    // The selected text, lines joined with LF.
    QString selectedText() const;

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
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    struct Position {
        int line = 0;
        int column = 0;
        auto operator<=>(const Position&) const = default;
    };
    // A line as it is laid out on screen, top in viewport coordinates.
    struct ShownLine {
        int index;
        int top;
        int height;
        std::unique_ptr<QTextLayout> layout;
    };

    static QStringList splitLines(const QString& text);
    std::unique_ptr<QTextLayout> layoutLine(int index) const;
    int textWidth() const;
    // Lays out the lines from the scroll position down to the bottom of the view, once per
    // change of scroll position, size, font or lines on screen.
    const std::vector<ShownLine>& shownLines();
    void invalidateView();
    void scheduleRefresh();
    void refresh();
    void updateScrollRange();
    Position positionAt(const QPoint& point);
    Position clampedPosition(Position position) const;
    // Moves the caret for a navigation key; false for any other key.
    bool moveCaret(const QKeyEvent* event);
    // Removes the selection; without one, the character after the caret when asked to (a line
    // end joins the next line to it).
    void deleteForward(bool orNextCharacter);
    void ensureLineVisible(int line);
    void moveFocusToEntry();
    // Drops the oldest lines beyond m_maxLines; the first time, puts the notice on top.
    void trimOldest();

    QStringList m_lines;
    qsizetype m_maxLines = kDefaultMaxLines;
    // True while the top line is the notice of removed lines.
    bool m_trimmed = false;
    // Where the line of ShowUpdatingLine is in m_lines, or -1.
    qsizetype m_updatingLine = -1;
    std::vector<ShownLine> m_shown;
    bool m_shownValid = false;
    // Shows appended lines a few times a second rather than once per line.
    QTimer m_refreshTimer;
    Position m_anchor;
    Position m_cursor;
    bool m_selecting = false;

    QWidget* m_chatEntry = nullptr;
    std::function<bool(const QString&)> m_captureServer;
    std::function<void(const QString&)> m_soundChosen;
    FileChooser m_fileChooser;
};
