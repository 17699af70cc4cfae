/*
 * Drives a CChatLogEdit placed above a QLineEdit in a shown window through Qt Test. It checks that
 * the log refuses typed, pasted and dropped text, and that keys, the mouse and Delete still
 * select, copy and remove text, hand the focus to the entry, and keep a bounded number of lines.
 * initTestCase builds the window once and wires the log's capture, sound and file-chooser
 * callbacks to fields that record each call and return canned answers; init restores the text,
 * focus and records before every test. Message boxes and context menus block in nested event
 * loops, so BoxCloser and runContextMenu act from timers that fire inside those loops.
 */
#include "app/CTeamProxyApp.h"
#include "irc/CChatLogEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollBar>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <functional>
#include <thread>

namespace {

// Answers every message box that opens (they run nested loops) and keeps their texts.
class BoxCloser {
  public:
    BoxCloser() {
        // Polls rather than waits for a signal: the box's nested loop is what runs this timer, so
        // every box that becomes the active modal widget is answered within about 10 ms and its
        // text is kept in opening order.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                m_texts << box->text();
                box->done(QMessageBox::Ok);
            }
        });
        m_timer.start(10);
    }
    // Texts of the boxes closed so far; a closer made after a box opened would still catch it, but
    // the tests create one before the call that can open a box.
    QStringList texts() const { return m_texts; }

  private:
    QTimer m_timer;
    QStringList m_texts;
};

// One context-menu action as shown: its object name as id ("-" for a separator) and whether it was
// enabled.
struct MenuEntry {
    QString id;
    bool enabled;
};

// Opens the log's context menu, hands the open menu to `use`, which must close it (or pick an
// entry), and returns the entries as they were shown.
QList<MenuEntry> runContextMenu(CChatLogEdit& log, const std::function<void(QMenu*)>& use) {
    QList<MenuEntry> entries;
    // A zero timer fires only once an event loop runs; here that is the menu's own loop while
    // sendEvent blocks, so the menu is already open when this runs.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // Aborts the run instead of leaving sendEvent blocked forever when the event opened no
        // menu.
        if (!menu)
            qFatal("no context menu open");
        for (QAction* action : menu->actions())
            entries << MenuEntry{action->isSeparator() ? QStringLiteral("-") : action->objectName(),
                                 action->isEnabled()};
        // `use` must close the menu or trigger an entry, or the menu's loop and so this test never
        // end.
        use(menu);
    });
    const QPoint inside(10, 10);
    // A mouse-reason event at (10, 10) inside the viewport, with the matching global position, as
    // a right click would send.
    QContextMenuEvent event(QContextMenuEvent::Mouse, inside, log.viewport()->mapToGlobal(inside));
    QApplication::sendEvent(log.viewport(), &event);
    // The lambda filled `entries` before sendEvent returned, so capturing it by reference is sound
    // here.
    return entries;
}

// Puts an image with no text on the clipboard, so anything that needs clipboard text sees none
// even though the clipboard is not empty.
void setClipboardImageOnly() {
    auto* data = new QMimeData;
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    data->setImageData(image);
    // The clipboard takes ownership of the QMimeData, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
}

// Picks the clipboard content for a data row: "text" sets `text`, "image" an image only, any other
// kind empties the clipboard.
void setClipboard(const QString& kind, const QString& text) {
    if (kind == u"text")
        QGuiApplication::clipboard()->setText(text);
    else if (kind == u"image")
        setClipboardImageOnly();
    else
        QGuiApplication::clipboard()->clear();
}

} // namespace

// One shared window and log serve most tests; keepsTheNewestLines and the two tests after it build
// their own CChatLogEdit so they can set a small line bound.
class ChatLogEditTest : public QObject {
    Q_OBJECT
  private:
    QWidget* m_window = nullptr;
    CChatLogEdit* m_log = nullptr;
    QLineEdit* m_entry = nullptr;
    // Every text the log handed to its capture callback, in call order.
    QStringList m_captured;
    // What the capture callback returns; pasteServer uses false to get the refusal box, and init
    // does not reset it.
    bool m_captureAnswer = false;
    QStringList m_cues;
    // Path the file chooser returns; empty acts as a cancelled dialog.
    QString m_chooserAnswer;
    // Title, folder and filter of the last file-chooser call; empty when the chooser was not
    // asked.
    QStringList m_chooserCall;
    // Working folder at start; soundCueName changes the process's working folder, and
    // cleanupTestCase puts it back.
    QString m_savedCwd;
    // Scratch root for the sound folders that soundCueName creates.
    QTemporaryDir m_tmp;

    // Three lines of 15, 12 and 15 characters; the column numbers in the data rows below count
    // into these.
    const QString kLog = QStringLiteral("-Ann- rush quad\n(Bob joined)\n-Bob- on my way");

    // The middle of the viewport row where line `row` of a log without wrapped lines is shown.
    int rowY(int row) const {
        const QFontMetrics metrics(m_log->font());
        // Adds a 3-pixel top inset to whole text rows and aims at half a row; with a 16-pixel font
        // height, row 1 gives 3 + 16 + 8 = 27.
        return 3 + row * metrics.height() + metrics.height() / 2;
    }

  private slots:
    void initTestCase() {
        QVERIFY(m_tmp.isValid());
        m_savedCwd = QDir::currentPath();
        m_window = new QWidget;
        auto* layout = new QVBoxLayout(m_window);
        m_log = new CChatLogEdit(m_window);
        m_entry = new QLineEdit(m_window);
        layout->addWidget(m_log);
        layout->addWidget(m_entry);
        // The entry is where typing and Ctrl+C send the focus.
        m_log->setChatEntry(m_entry);
        // The callback records the text and answers with m_captureAnswer; the log takes that
        // answer as whether the text was accepted.
        m_log->setCaptureServer([this](const QString& text) {
            m_captured << text;
            return m_captureAnswer;
        });
        m_log->setSoundChosen([this](const QString& cue) { m_cues << cue; });
        // Replaces the real file dialog so tests read what the log asked for and choose the answer
        // without a modal window.
        m_log->setFileChooser(
            [this](QWidget*, const QString& title, const QString& folder, const QString& filter) {
                m_chooserCall = {title, folder, filter};
                return m_chooserAnswer;
            });
        m_window->show();
        // Key and focus checks need the window active; a test that starts before activation would
        // see no focus widget.
        QVERIFY(QTest::qWaitForWindowActive(m_window));
    }

    void cleanupTestCase() {
        QDir::setCurrent(m_savedCwd);
        // Deleting the window also deletes the log and entry, its children.
        delete m_window;
    }

    void init() {
        // Every test starts from kLog with no selection, the log focused and the records empty.
        m_log->setPlainText(kLog);
        m_entry->clear();
        // The offscreen platform does not hand activation back when a popup or box closes.
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        m_log->setFocus();
        m_captured.clear();
        m_cues.clear();
        m_chooserCall.clear();
        QCOMPARE(QApplication::focusWidget(), m_log);
    }

    // Each row is a key that would edit a plain text box; Backspace and Ctrl+X change nothing
    // here, whereas Delete does in deleteKey.
    void typingMovesTheFocusAndInsertsNothing_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("letter") << int(Qt::Key_A) << 0;
        QTest::newRow("capital") << int(Qt::Key_A) << int(Qt::ShiftModifier);
        QTest::newRow("digit") << int(Qt::Key_5) << 0;
        QTest::newRow("space") << int(Qt::Key_Space) << 0;
        QTest::newRow("backspace") << int(Qt::Key_Backspace) << 0;
        QTest::newRow("Ctrl+X") << int(Qt::Key_X) << int(Qt::ControlModifier);
        QTest::newRow("Ctrl+Z") << int(Qt::Key_Z) << int(Qt::ControlModifier);
    }
    void typingMovesTheFocusAndInsertsNothing() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        // The key must neither reach the entry as text nor change the log; only the focus moves.
        QTest::keyClick(m_log, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(QApplication::focusWidget(), m_entry);
        QCOMPARE(m_entry->text(), QString());
        QCOMPARE(m_log->toPlainText(), kLog);
    }

    // Committed input-method text takes the same path as typing: focus to the entry, nothing
    // inserted anywhere.
    void typedTextFromAnInputMethodGoesNowhere() {
        QInputMethodEvent event;
        event.setCommitString(QStringLiteral("é"));
        QApplication::sendEvent(m_log, &event);
        QCOMPARE(QApplication::focusWidget(), m_entry);
        QCOMPARE(m_log->toPlainText(), kLog);
    }

    void pastedOrDroppedTextNeverEntersTheLog() {
        QGuiApplication::clipboard()->setText(QStringLiteral("intruder"));
        QGuiApplication::clipboard()->setText(QStringLiteral("intruder"), QClipboard::Selection);
        // A middle click pastes the selection clipboard on platforms that have one; both
        // clipboards hold text so either path would show up in the log.
        QTest::mouseClick(m_log->viewport(), Qt::MiddleButton, {}, QPoint(10, rowY(1)));
        QTest::keyClick(m_log, Qt::Key_Insert, Qt::ShiftModifier);
        QMimeData dropped;
        dropped.setText(QStringLiteral("dropped"));
        // A text drop at (10, 10) in the viewport; it must be refused just like pasting.
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_log->viewport(), &drop);
        QCOMPARE(m_log->toPlainText(), kLog);
    }

    void ctrlCCopiesTheSelectionAndClearsIt() {
        QGuiApplication::clipboard()->setText(QStringLiteral("old"));
        m_log->setSelection(0, 4, 0, 1);
        QTest::keyClick(m_log, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Ann"));
        // A copy by Ctrl+C also drops the selection and sends the focus on, unlike Ctrl+Insert in
        // ctrlInsertCopiesAndKeepsTheSelection.
        QVERIFY(!m_log->hasSelection());
        QCOMPARE(QApplication::focusWidget(), m_entry);
        QCOMPARE(m_log->toPlainText(), kLog);
    }

    // The keys of an edit control move the caret; with Shift they extend the selection from
    // where the caret was.
    void keysSelect_data() {
        // Stored as x = line, y = column and passed to setSelection as an empty selection at that
        // spot.
        QTest::addColumn<QPoint>("caret"); // line, column
        QTest::addColumn<QList<QKeyCombination>>("keys");
        QTest::addColumn<QString>("selected");
        const auto shift = Qt::ShiftModifier;
        const auto shiftControl = Qt::ShiftModifier | Qt::ControlModifier;
        using Keys = QList<QKeyCombination>;
        QTest::newRow("Shift+Right")
            << QPoint(0, 1)
            << Keys{shift | Qt::Key_Right, shift | Qt::Key_Right, shift | Qt::Key_Right} << "Ann";
        // From (1, 1) two steps back pass the line break, which counts as one character: "(" then
        // "\n".
        QTest::newRow("Shift+Left across the line start")
            << QPoint(1, 1) << Keys{shift | Qt::Key_Left, shift | Qt::Key_Left} << "\n(";
        QTest::newRow("Shift+Right across the line end")
            << QPoint(0, 14) << Keys{shift | Qt::Key_Right, shift | Qt::Key_Right} << "d\n";
        QTest::newRow("Shift+End") << QPoint(0, 6) << Keys{shift | Qt::Key_End} << "rush quad";
        QTest::newRow("Shift+Home") << QPoint(2, 5) << Keys{shift | Qt::Key_Home} << "-Bob-";
        QTest::newRow("Shift+Down keeps the column")
            << QPoint(0, 4) << Keys{shift | Qt::Key_Down} << "- rush quad\n(Bob";
        QTest::newRow("Shift+Up to a shorter line")
            << QPoint(2, 15) << Keys{shift | Qt::Key_Up} << "\n-Bob- on my way";
        // The page is taller than the log, yet the column is kept: from (0, 3) the caret ends at
        // (2, 3).
        QTest::newRow("Shift+PgDn")
            << QPoint(0, 3) << Keys{shift | Qt::Key_PageDown} << "n- rush quad\n(Bob joined)\n-Bo";
        QTest::newRow("Shift+PgUp")
            << QPoint(2, 4) << Keys{shift | Qt::Key_PageUp} << "- rush quad\n(Bob joined)\n-Bob";
        QTest::newRow("Ctrl+Shift+End")
            << QPoint(1, 0) << Keys{shiftControl | Qt::Key_End} << "(Bob joined)\n-Bob- on my way";
        QTest::newRow("Ctrl+Shift+Home")
            << QPoint(0, 5) << Keys{shiftControl | Qt::Key_Home} << "-Ann-";
        // Plain Right twice moves the caret to (2, 2) without selecting, and Shift+Home then
        // selects back to the start of that line.
        QTest::newRow("the caret moves first")
            << QPoint(2, 0)
            << Keys{Qt::Key_Right | Qt::NoModifier, Qt::Key_Right | Qt::NoModifier,
                    shift | Qt::Key_Home}
            << "-B";
        QTest::newRow("a key without Shift ends the selection")
            << QPoint(0, 0) << Keys{shift | Qt::Key_End, Qt::Key_Left | Qt::NoModifier} << "";
        // At (0, 0) no key can move back, so each leaves an empty selection.
        QTest::newRow("nothing before the start")
            << QPoint(0, 0)
            << Keys{shift | Qt::Key_Left, shift | Qt::Key_Up, shift | Qt::Key_PageUp} << "";
    }
    void keysSelect() {
        QFETCH(QPoint, caret);
        QFETCH(QList<QKeyCombination>, keys);
        QFETCH(QString, selected);
        m_log->setFocus();
        // Same start and end: places the caret without a selection.
        m_log->setSelection(caret.x(), caret.y(), caret.x(), caret.y());
        for (const QKeyCombination key : keys)
            QTest::keyClick(m_log, key.key(), key.keyboardModifiers());
        QCOMPARE(m_log->selectedText(), selected);
        // Selecting keys keep the focus on the log, unlike typing.
        QCOMPARE(QApplication::focusWidget(), m_log);
        QCOMPARE(m_log->toPlainText(), kLog);
    }

    // Delete removes the selection, or the character after the caret, as in an edit control;
    // Shift+Delete cuts. Nothing else of the log changes.
    void deleteKey_data() {
        // Passed in order to setSelection; from equal to to means only a caret.
        QTest::addColumn<QList<int>>("selection"); // from line, column, to line, column
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("clipboard");
        QTest::newRow("selection across lines")
            << QList<int>{0, 6, 2, 6} << int(Qt::NoModifier) << QStringLiteral("-Ann- on my way")
            << QStringLiteral("old");
        QTest::newRow("character after the caret")
            << QList<int>{1, 0, 1, 0} << int(Qt::NoModifier)
            << QStringLiteral("-Ann- rush quad\nBob joined)\n-Bob- on my way")
            << QStringLiteral("old");
        QTest::newRow("at a line end the next line joins")
            << QList<int>{0, 15, 0, 15} << int(Qt::NoModifier)
            << QStringLiteral("-Ann- rush quad(Bob joined)\n-Bob- on my way")
            << QStringLiteral("old");
        // (2, 15) is the end of the last line, so there is nothing after the caret.
        QTest::newRow("at the very end nothing happens")
            << QList<int>{2, 15, 2, 15} << int(Qt::NoModifier) << kLog << QStringLiteral("old");
        QTest::newRow("shift cuts the selection")
            << QList<int>{1, 1, 1, 4} << int(Qt::ShiftModifier)
            << QStringLiteral("-Ann- rush quad\n( joined)\n-Bob- on my way")
            << QStringLiteral("Bob");
        QTest::newRow("shift without a selection deletes nothing")
            << QList<int>{1, 1, 1, 1} << int(Qt::ShiftModifier) << kLog << QStringLiteral("old");
    }
    void deleteKey() {
        QFETCH(QList<int>, selection);
        QFETCH(int, modifiers);
        QFETCH(QString, after);
        QFETCH(QString, clipboard);
        QGuiApplication::clipboard()->setText(QStringLiteral("old"));
        m_log->setFocus();
        m_log->setSelection(selection[0], selection[1], selection[2], selection[3]);
        // Unlike typing, Delete and Shift+Delete keep the focus on the log, and afterwards no
        // selection is left.
        QTest::keyClick(m_log, Qt::Key_Delete, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(m_log->toPlainText(), after);
        QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
        QVERIFY(!m_log->hasSelection());
        QCOMPARE(QApplication::focusWidget(), m_log);
    }

    void ctrlInsertCopiesAndKeepsTheSelection() {
        QGuiApplication::clipboard()->setText(QStringLiteral("old"));
        m_log->setFocus();
        m_log->setSelection(1, 0, 1, 0);
        QTest::keyClick(m_log, Qt::Key_End, Qt::ShiftModifier);
        // Ctrl+Insert copies without the focus or selection side effects of Ctrl+C.
        QTest::keyClick(m_log, Qt::Key_Insert, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("(Bob joined)"));
        QCOMPARE(m_log->selectedText(), QStringLiteral("(Bob joined)"));
        QCOMPARE(QApplication::focusWidget(), m_log);
        // Shift+Home takes the selection back to nothing: Ctrl+C then copies nothing and hands
        // the focus on.
        QTest::keyClick(m_log, Qt::Key_Home, Qt::ShiftModifier);
        QVERIFY(!m_log->hasSelection());
        QTest::keyClick(m_log, Qt::Key_C, Qt::ControlModifier);
        // Ctrl+C with nothing selected leaves the earlier copy in place.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("(Bob joined)"));
        QCOMPARE(QApplication::focusWidget(), m_entry);
    }

    // In a log longer than the view, the caret's line is brought into view.
    void caretKeysScrollToTheCaret() {
        // 200 lines are enough for the view to scroll.
        m_log->clear();
        for (int n = 0; n < 200; ++n)
            m_log->AppendLine(QStringLiteral("line %1").arg(n));
        // Appended lines scroll into view only after a delay, so the test waits for the scroll
        // position instead of reading it at once.
        QTRY_VERIFY(m_log->verticalScrollBar()->value() > 100);
        m_log->setFocus();
        // With Shift this selects from the last line to the top, and the view must follow the
        // caret there.
        QTest::keyClick(m_log, Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(m_log->verticalScrollBar()->value(), 0);
        // Without Shift the caret jumps to the end, the earlier selection goes, and the view must
        // reach its maximum.
        QTest::keyClick(m_log, Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(m_log->verticalScrollBar()->value(), m_log->verticalScrollBar()->maximum());
        QVERIFY(!m_log->hasSelection());
    }

    void dragSelectsAcrossLines() {
        QWidget* view = m_log->viewport();
        QTest::mousePress(view, Qt::LeftButton, {}, QPoint(1, rowY(0)));
        QMouseEvent move(QEvent::MouseMove, QPointF(view->width() - 1, rowY(1)),
                         view->mapToGlobal(QPointF(view->width() - 1, rowY(1))), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &move);
        QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(view->width() - 1, rowY(1)));
        QCOMPARE(m_log->selectedText(), QStringLiteral("-Ann- rush quad\n(Bob joined)"));
        QTest::keyClick(m_log, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("-Ann- rush quad\n(Bob joined)"));
    }

    void doubleClickSelectsAWord() {
        const QFontMetrics metrics(m_log->font());
        const int x = 3 + metrics.horizontalAdvance(QStringLiteral("-Ann- ru"));
        QTest::mouseDClick(m_log->viewport(), Qt::LeftButton, {}, QPoint(x, rowY(0)));
        QCOMPARE(m_log->selectedText(), QStringLiteral("rush"));
    }

    // However long the log, appended lines come into view at its bottom, shortly after.
    void appendedLinesComeIntoView() {
        m_log->clear();
        // 5000 lines check that even a very long log scrolls to its bottom.
        for (int n = 0; n < 5000; ++n)
            m_log->AppendLine(QStringLiteral("line w%1").arg(n));
        // A maximum above 4900 shows all lines were laid out, after which the view must sit at
        // that maximum.
        QTRY_VERIFY(m_log->verticalScrollBar()->maximum() > 4900);
        QCOMPARE(m_log->verticalScrollBar()->value(), m_log->verticalScrollBar()->maximum());
        QWidget* view = m_log->viewport();
        // Two pixels above the viewport's bottom hits the last visible line; the double click then
        // selects its word, proving the newest line is what is shown.
        QTest::mouseDClick(view, Qt::LeftButton, {}, QPoint(view->width() / 2, view->height() - 2));
        QCOMPARE(m_log->selectedText(), QStringLiteral("w4999"));
        // Lines given with CR LF become lines of their own.
        m_log->AppendLine(QStringLiteral("first\r\nsecond"));
        QVERIFY(m_log->toPlainText().endsWith(QStringLiteral("w4999\nfirst\nsecond")));
        // 5000 earlier lines plus the two made from one CR LF call.
        QCOMPARE(m_log->lineCount(), 5002);
    }

    // Painting shares the main thread with the game relay. Qt's raster engine may hand tall
    // fills to the global thread pool and wait for it; here the pool's only thread is kept
    // busy, so such a wait would last until the watchdog frees it.
    void paintingNeverWaitsForTheThreadPool() {
        // 300 long lines fill many rows once the width shrinks and they wrap; selectAll then makes
        // every row's selection highlight a fill to paint.
        for (int n = 0; n < 300; ++n)
            m_log->AppendLine(QStringLiteral("a line of the log, long enough to wrap once the log "
                                             "is narrow: %1")
                                  .arg(n));
        m_log->selectAll();
        QThreadPool* pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        // The old count is restored after waitForDone; with one thread, the task below keeps the
        // pool fully busy.
        pool->setMaxThreadCount(1);
        QSemaphore started;
        QSemaphore release;
        QSemaphore painted;
        // The task blocks its thread until `release` is released, so any work the paint hands to
        // the pool cannot start.
        pool->start([&] {
            started.release();
            release.acquire();
        });
        // Waits until the task is running, so the pool is full before painting starts.
        started.acquire();
        std::atomic<bool> rescued = false;
        // Gives painting five seconds; if it has not finished by then the paint must be waiting on
        // the pool, so the watchdog records that and frees the task.
        std::thread watchdog([&] {
            if (!painted.tryAcquire(1, 5000))
                rescued = true;
            release.release();
        });
        const QSize original = m_window->size();
        // Two sizes, the second narrow enough to wrap the lines, each rendered into an image so
        // painting runs synchronously here.
        for (const QSize size : {QSize(300, 500), QSize(120, 400)}) {
            m_window->resize(size);
            QImage image(m_log->size(), QImage::Format_ARGB32_Premultiplied);
            m_log->render(&image);
        }
        m_window->resize(original);
        // Tells the watchdog painting finished in time; it then frees the pool task and rescued
        // stays false.
        painted.release();
        watchdog.join();
        // The pool task must end before its thread count is restored and the semaphores it uses go
        // out of scope.
        pool->waitForDone();
        pool->setMaxThreadCount(threads);
        QVERIFY(!rescued);
    }

    // Lines added below or above a selection leave the same text selected.
    void selectionStaysOnItsTextAsLinesArrive() {
        m_log->setSelection(0, 1, 1, 4);
        m_log->AppendLine(QStringLiteral("-Cid- hi"));
        // The CR LF pairs become two lines, one of them empty, so every line of kLog moves down
        // two rows while the selection must stay on the same characters.
        m_log->PrependText(QStringLiteral("Message of the day\r\n\r\n"));
        QCOMPARE(m_log->toPlainText(),
                 QStringLiteral("Message of the day\n\n") + kLog + QStringLiteral("\n-Cid- hi"));
        QCOMPARE(m_log->selectedText(), QStringLiteral("Ann- rush quad\n(Bob"));
    }

    void ctrlCWithoutASelectionCopiesNothing() {
        QGuiApplication::clipboard()->setText(QStringLiteral("old"));
        QTest::keyClick(m_log, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("old"));
        QCOMPARE(QApplication::focusWidget(), m_entry);
    }

    void enterIsLeftToTheWindow() {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QApplication::sendEvent(m_log, &press);
        // Not accepting the key lets it pass on to the log's parents.
        QVERIFY(!press.isAccepted());
        QCOMPARE(m_log->toPlainText(), kLog);
    }

    void contextMenuEnablesByState_data() {
        QTest::addColumn<bool>("selection");
        QTest::addColumn<QString>("clipboard");
        QTest::newRow("nothing selected, text") << false << QStringLiteral("text");
        QTest::newRow("selection, text") << true << QStringLiteral("text");
        QTest::newRow("selection, image only") << true << QStringLiteral("image");
        QTest::newRow("nothing selected, empty") << false << QStringLiteral("empty");
    }
    // The menu holds four entries: two commands, a separator and a third command. The first is
    // enabled only with a selection, the second only when the clipboard holds text (not with an
    // image alone or an empty clipboard), the last in every case.
    void contextMenuEnablesByState() {
        QFETCH(bool, selection);
        QFETCH(QString, clipboard);
        setClipboard(clipboard, QStringLiteral("10.0.0.5:27911"));
        if (selection)
            m_log->selectAll();
        QString title;
        // Closing the menu right away is enough to read its title and entries.
        const QList<MenuEntry> entries = runContextMenu(*m_log, [&](QMenu* menu) {
            title = menu->title();
            menu->close();
        });
        QCOMPARE(title, QStringLiteral("Chat"));
        QCOMPARE(entries.size(), 4);
        QCOMPARE(entries[0].id, QStringLiteral("57634"));
        QCOMPARE(entries[0].enabled, selection);
        QCOMPARE(entries[1].id, QStringLiteral("32790"));
        QCOMPARE(entries[1].enabled, clipboard == u"text");
        QCOMPARE(entries[2].id, QStringLiteral("-"));
        QCOMPARE(entries[3].id, QStringLiteral("32795"));
        QVERIFY(entries[3].enabled);
    }

    void contextMenuEntriesRunTheirCommands_data() {
        QTest::addColumn<QString>("id");
        QTest::newRow("Copy") << QStringLiteral("57634");
        QTest::newRow("Paste Server") << QStringLiteral("32790");
        QTest::newRow("Sound...") << QStringLiteral("32795");
    }
    // Each row picks one entry by object name and triggers it; the checks then show that only that
    // entry's command ran.
    void contextMenuEntriesRunTheirCommands() {
        QFETCH(QString, id);
        QGuiApplication::clipboard()->setText(QStringLiteral("10.0.0.5:27911"));
        m_log->selectAll();
        m_captureAnswer = true;
        // An empty chooser answer acts as a cancelled dialog, so the sound entry plays nothing.
        m_chooserAnswer.clear();
        runContextMenu(*m_log, [&](QMenu* menu) {
            for (QAction* action : menu->actions()) {
                if (action->objectName() == id)
                    menu->setActiveAction(action);
            }
            // Return on the active action triggers it and closes the menu, which ends the menu's
            // loop.
            QTest::keyClick(menu, Qt::Key_Return);
        });
        // After selectAll the whole log is selected, so the clipboard equals kLog only when the
        // copy entry ran; otherwise it still holds the text set above.
        QCOMPARE(QGuiApplication::clipboard()->text() == kLog, id == u"57634");
        QCOMPARE(m_captured,
                 id == u"32790" ? QStringList{QStringLiteral("10.0.0.5:27911")} : QStringList());
        QCOMPARE(!m_chooserCall.isEmpty(), id == u"32795");
    }

    void pasteServer_data() {
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<bool>("captures");
        QTest::addColumn<bool>("byKey");
        QTest::addColumn<QStringList>("boxes");
        const QStringList none;
        const QStringList unknown{QStringLiteral("Unknown GameSpy server format on clipboard")};
        QTest::newRow("address, menu") << QStringLiteral("text") << true << false << none;
        QTest::newRow("address, Ctrl+V") << QStringLiteral("text") << true << true << none;
        QTest::newRow("words, menu") << QStringLiteral("text") << false << false << unknown;
        QTest::newRow("words, Ctrl+V") << QStringLiteral("text") << false << true << unknown;
        QTest::newRow("image only, Ctrl+V") << QStringLiteral("image") << true << true << none;
    }
    // The log hands clipboard text to the capture callback; when the callback refuses it, a box
    // names the unknown format. An image-only clipboard has no text, so the callback is not called
    // and no box opens. Ctrl+V also sends the focus to the entry.
    void pasteServer() {
        QFETCH(QString, clipboard);
        QFETCH(bool, captures);
        QFETCH(bool, byKey);
        QFETCH(QStringList, boxes);
        const QString text = captures ? QStringLiteral("10.0.0.5:27911")
                                      : QStringLiteral("meet me at the usual place");
        setClipboard(clipboard, text);
        // The words row gets false, which makes the log show the refusal box.
        m_captureAnswer = captures;
        // Created before the call, since the box blocks inside that call in its own loop.
        BoxCloser closer;
        if (byKey)
            QTest::keyClick(m_log, Qt::Key_V, Qt::ControlModifier);
        else
            m_log->OnPasteServer();
        QCOMPARE(closer.texts(), boxes);
        // The callback sees the text only when the clipboard holds text, whatever it answers.
        QCOMPARE(m_captured, clipboard == u"text" ? QStringList{text} : QStringList());
        if (byKey)
            QCOMPARE(m_window->focusWidget(), m_entry);
        QCOMPARE(m_log->toPlainText(), kLog);
    }

    // Each row sets the working folder, picks a file in the chooser and gives the cue the log
    // should report, or whether it refuses the file with a box.
    void soundCueName_data() {
        QTest::addColumn<QString>("cwd");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("cue");
        QTest::addColumn<bool>("refused");
        QTest::newRow("own folder, mixed case") << "Relay"
                                                << "Relay/Sound/Team/Go.WAV"
                                                << "team\\go.wav" << false;
        QTest::newRow("own folder, deeper") << "Relay"
                                            << "Relay/sound/a/b/c.wav"
                                            << "a\\b\\c.wav" << false;
        QTest::newRow("game folder") << "Relay"
                                     << "Games/Quake2/baseq2/sound/misc/Hit.wav"
                                     << "misc\\hit.wav" << false;
        QTest::newRow("working folder of the moment") << "Other"
                                                      << "Other/sound/x.wav"
                                                      << "x.wav" << false;
        QTest::newRow("folder of another working folder")
            << "Other"
            << "Relay/sound/x.wav" << QString() << true;
        QTest::newRow("elsewhere") << "Relay"
                                   << "Elsewhere/go.wav" << QString() << true;
        QTest::newRow("sound folder named further down")
            << "Relay"
            << "Elsewhere/Relay/sound/go.wav" << QString() << true;
        QTest::newRow("cancelled") << "Relay" << QString() << QString() << false;
    }
    // A file is accepted under the working folder's sound folder or under baseq2/sound below
    // m_strQ2Path. The cue is the path below that sound folder, lower-cased, with backslashes.
    // Files under another folder's sound folder, or under a sound folder deeper down, are refused
    // with the box text below.
    void soundCueName() {
        QFETCH(QString, cwd);
        QFETCH(QString, chosen);
        QFETCH(QString, cue);
        QFETCH(bool, refused);
        // The folders are created under the scratch root, whose path holds no test data of its
        // own.
        const QString root = m_tmp.path() + u'/';
        for (const char* folder : {"Relay/sound", "Other/sound", "Games/Quake2/baseq2/sound"})
            QVERIFY(QDir(root).mkpath(QString::fromLatin1(folder)));
        // Changes the process's working folder for the rest of the run; cleanupTestCase restores
        // it.
        QVERIFY(QDir::setCurrent(root + cwd));
        // The game folder that the baseq2/sound rule is checked against.
        theApp().m_strQ2Path = root + QStringLiteral("Games/Quake2/");
        // A cancelled row leaves the answer empty, so the log reports no cue and shows no box.
        m_chooserAnswer = chosen.isEmpty() ? QString() : root + chosen;

        BoxCloser closer;
        m_log->OnSound();

        // The chooser opens in the working folder's sound folder with a WAV filter, whatever the
        // answer.
        QCOMPARE(m_chooserCall, (QStringList{QStringLiteral("Play a WAV file"),
                                             root + cwd + QStringLiteral("/sound/"),
                                             QStringLiteral("WAV Files (*.wav)")}));
        QCOMPARE(m_cues, cue.isEmpty() ? QStringList() : QStringList{cue});
        const QStringList outside{
            QStringLiteral("The WAV must reside inside either the \"(vxpath)\\sound\"\n"
                           "or \"(q2path)\\baseq2\\sound\" directories.")};
        QCOMPARE(closer.texts(), refused ? outside : QStringList());
    }

    // The log keeps the newest lines; the oldest go and the top line says so, once.
    void keepsTheNewestLines_data() {
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<int>("appended");
        QTest::newRow("under the bound") << 5 << 5;
        QTest::newRow("one over") << 5 << 6;
        QTest::newRow("many times over") << 5 << 100000;
        QTest::newRow("bound of one") << 1 << 3;
    }
    void keepsTheNewestLines() {
        QFETCH(int, maxLines);
        QFETCH(int, appended);
        CChatLogEdit log;
        log.setMaxLines(maxLines);
        for (int i = 1; i <= appended; ++i)
            log.AppendLine(QStringLiteral("-Ann- line ") + QString::number(i));
        const QStringList lines = log.toPlainText().split(u'\n');
        const bool trimmed = appended > maxLines;
        QCOMPARE(lines.size(), maxLines + (trimmed ? 1 : 0));
        // The notice appears once however many times trimming happened, 100000 appends included.
        QCOMPARE(lines.count(CChatLogEdit::TrimmedNotice(maxLines)), trimmed ? 1 : 0);
        if (trimmed)
            QCOMPARE(lines.first(), CChatLogEdit::TrimmedNotice(maxLines));
        QCOMPARE(lines.last(), QStringLiteral("-Ann- line ") + QString::number(appended));
        QCOMPARE(lines[trimmed ? 1 : 0],
                 QStringLiteral("-Ann- line ") + QString::number(appended - maxLines + 1));
    }

    // With a bound of five, four lines are added and three to four are selected.
    void selectionFollowsItsLinesWhenTheOldestGo() {
        CChatLogEdit log;
        log.setMaxLines(5);
        for (const char* line : {"one", "two", "three", "four"})
            log.AppendLine(QString::fromLatin1(line));
        log.setSelection(2, 0, 3, 4);
        log.AppendLine(QStringLiteral("five"));
        // Seven lines now; one and two go and the notice is put on top, so the selection moves up
        // with three and four.
        log.AppendLine(QStringLiteral("six\nseven"));
        QCOMPARE(log.selectedText(), QStringLiteral("three\nfour"));
        // Older text goes below the notice, and is the first to go.
        log.setSelection(1, 0, 1, 5);
        // Prepended lines go below the notice and, being the oldest, are the first removed, so the
        // text is unchanged and the selection stays on three.
        log.PrependText(QStringLiteral("older\nolder still\n"));
        QCOMPARE(log.toPlainText(), CChatLogEdit::TrimmedNotice(5) +
                                        QStringLiteral("\nthree\nfour\nfive\nsix\nseven"));
        QCOMPARE(log.selectedText(), QStringLiteral("three"));
        // A selection whose lines went is dropped, not moved onto other lines.
        log.AppendLine(QStringLiteral("eight"));
        QCOMPARE(log.selectedText(), QString());
        QCOMPARE(log.toPlainText(), CChatLogEdit::TrimmedNotice(5) +
                                        QStringLiteral("\nfour\nfive\nsix\nseven\neight"));
    }

    // The count of wrong passwords is one line: rewritten where it stands, among lines that
    // arrive, prepend or go; added anew when fresh or when the oldest lines took it away.
    void updatingLineStaysOneLine() {
        // The log keeps at most four lines plus the notice.
        CChatLogEdit log;
        log.setMaxLines(4);
        log.AppendLine(QStringLiteral("one"));
        // true starts a new updating line, appended at the bottom.
        log.ShowUpdatingLine(QStringLiteral("(Bad password from eve)"), true);
        log.AppendLine(QStringLiteral("two"));
        // false rewrites the existing updating line where it stands, below later lines such as
        // two.
        log.ShowUpdatingLine(QStringLiteral("(2 wrong passwords)"), false);
        log.PrependText(QStringLiteral("older\n"));
        log.ShowUpdatingLine(QStringLiteral("(3 wrong passwords)"), false);
        // The prepended older line comes first, the count keeps its place and is rewritten again.
        QCOMPARE(log.toPlainText(), QStringLiteral("older\none\n(3 wrong passwords)\ntwo"));

        // The oldest lines go, and the notice keeps its place among those that stay.
        log.AppendLine(QStringLiteral("three"));
        log.ShowUpdatingLine(QStringLiteral("(4 wrong passwords)"), false);
        // Five lines exceeded the bound, so older went and the notice appeared; the count is
        // rewritten in its place.
        QCOMPARE(log.toPlainText(), CChatLogEdit::TrimmedNotice(4) +
                                        QStringLiteral("\none\n(4 wrong passwords)\ntwo\nthree"));
        // Once it went with the oldest, the next count is a line of its own again.
        log.AppendLine(QStringLiteral("four\nfive"));
        log.ShowUpdatingLine(QStringLiteral("(5 wrong passwords)"), false);
        // One, the count and two went with the oldest. The rewrite then found no updating line, so
        // the count was appended, and that addition trimmed the oldest again, leaving three, four,
        // five and the count.
        QCOMPARE(log.toPlainText(), CChatLogEdit::TrimmedNotice(4) +
                                        QStringLiteral("\nthree\nfour\nfive\n(5 wrong passwords)"));
        // A fresh notice is a new line; the older one stays as it was.
        log.ShowUpdatingLine(QStringLiteral("(Bad password from mallory)"), true);
        log.ShowUpdatingLine(QStringLiteral("(2 wrong passwords)"), false);
        // The fresh notice is appended and then rewritten, and the lines over the bound go from
        // the top.
        QCOMPARE(log.toPlainText(),
                 CChatLogEdit::TrimmedNotice(4) +
                     QStringLiteral("\nfour\nfive\n(5 wrong passwords)\n(2 wrong passwords)"));
        // After clear there is no updating line, so false still adds one.
        log.clear();
        log.ShowUpdatingLine(QStringLiteral("(3 wrong passwords)"), false);
        QCOMPARE(log.toPlainText(), QStringLiteral("(3 wrong passwords)"));
    }
};

// Creates the application object and runs every private slot of the class in order, data rows
// included.
QTEST_MAIN(ChatLogEditTest)
#include "ChatLogEditTest.moc"
