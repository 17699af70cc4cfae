/*
 * Shows a chat log that can be scrolled and selected, but not typed into. The lines live in
 * m_lines, with index 0 holding a notice once the oldest lines have been trimmed. The scroll bar
 * value is the index of the first line shown. shownLines() lays out only the lines that fit and
 * caches them until invalidateView() is called, and both painting and mouse hit-testing use that
 * cache. The selection is the span between m_anchor and m_cursor, each a line and column. Typed
 * characters and committed input-method text send the focus to the chat entry, except for Ctrl+C
 * and Ctrl+V, which copy and paste a server.
 */
#include "irc/CChatLogEdit.h"

#include "app/CTeamProxyApp.h"
#include "irc/BandedScrollBar.h"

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
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>

namespace {

constexpr const char* kMenuTitle = "Chat";
constexpr const char* kCopy = "Copy";
constexpr const char* kPasteServer = "Paste Server";
constexpr const char* kSound = "Sound...";
// Each menu action carries its id as its object name, set in contextMenuEvent.
constexpr int kIdEditCopy = 57634;
constexpr int kIdPasteServer = 32790;
constexpr int kIdSound = 32795;
constexpr const char* kUnknownServerFormat = "Unknown GameSpy server format on clipboard";
constexpr const char* kSoundTitle = "Play a WAV file";
constexpr const char* kSoundFilter = "WAV Files (*.wav)";
constexpr const char* kOutsideSoundFolders =
    "The WAV must reside inside either the \"(vxpath)\\sound\"\n"
    "or \"(q2path)\\baseq2\\sound\" directories.";

// Space around the text, in pixels.
constexpr int kMargin = 3;
// How often at most appended lines are brought into view.
constexpr int kRefreshMs = 50;

// These are codes returned by typedCharacter. Ctrl plus a letter gives the letter's place in the
// alphabet, so C gives 3 and V gives 22.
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
    // For Ctrl+C, Key_C is Key_A + 2, so the result is 3 whatever text came with the event.
    if (control && event->key() >= Qt::Key_A && event->key() <= Qt::Key_Z)
        return char16_t(event->key() - Qt::Key_A + 1);
    const QString text = event->text();
    if (text.isEmpty())
        return 0;
    const char16_t c = text.at(0).unicode();
    // A Ctrl combination that still yields a printable character types nothing here.
    if (control && c >= 0x20)
        return 0;
    // Tab and Esc belong to the window (focus change, clearing the chat entry); Delete is an
    // editing key.
    if (c == kTab || c == kEscape || c == kDelete)
        return 0;
    return c;
}

// A laid-out line's height; an empty line is one text row high.
int heightOf(const QTextLayout& layout, const QFontMetrics& metrics) {
    // The height is rounded up, so a row 14.2 pixels high takes 15 and the line below never
    // overlaps it.
    const int height = qCeil(layout.boundingRect().height());
    return height > 0 ? height : metrics.height();
}

void showMessage(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Warning, CTeamProxyApp::AppName(), text, QMessageBox::Ok, parent);
    box.exec();
}

// This is the chooser that m_fileChooser holds from construction on; OnSound calls it with a
// title, a start folder and a filter.
QString defaultChooser(QWidget* parent, const QString& title, const QString& folder,
                       const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, folder, filter);
}

} // namespace

CChatLogEdit::CChatLogEdit(QWidget* parent)
    : QAbstractScrollArea(parent), m_fileChooser(defaultChooser) {
    // The banded bar keeps the tall fills of the scroll bar on the painting thread.
    setVerticalScrollBar(new BandedScrollBar(Qt::Vertical, this));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll value counts lines, not pixels, so one step is one line.
    verticalScrollBar()->setSingleStep(1);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    // paintEvent fills the background itself, band by band.
    viewport()->setAutoFillBackground(false);
    // Qt skips clearing the viewport because paintEvent fills every band with the Base brush
    // itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(kRefreshMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &CChatLogEdit::refresh);
    // The lines shown start at the scroll value, so any scroll invalidates the cached layouts.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &CChatLogEdit::invalidateView);
}

CChatLogEdit::~CChatLogEdit() = default;

// Only CR LF and LF end a line, and a lone CR stays in the text. "a\n" gives "a" and an empty
// line, and an empty text gives one empty line.
QStringList CChatLogEdit::splitLines(const QString& text) {
    QString lines = text;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return lines.split(u'\n');
}

// A limit below 1 becomes 1, and the log is trimmed and scrolled to its end at once.
void CChatLogEdit::setMaxLines(qsizetype lines) {
    m_maxLines = std::max<qsizetype>(1, lines);
    trimOldest();
    refresh();
}

QString CChatLogEdit::TrimmedNotice(qsizetype maxLines) {
    return QStringLiteral("(Older lines were removed: the log keeps the newest ") +
           QString::number(maxLines) + QStringLiteral(" lines)");
}

void CChatLogEdit::trimOldest() {
    const qsizetype head = m_trimmed ? 1 : 0;
    const qsizetype drop = m_lines.size() - head - m_maxLines;
    if (drop <= 0)
        return;
    // Removing at the front and putting the notice back costs what goes, not what stays.
    m_lines.remove(0, head + drop);
    m_lines.prepend(TrimmedNotice(m_maxLines));
    const int shift = int(drop + head - 1);
    for (Position* position : {&m_anchor, &m_cursor}) {
        position->line -= shift;
        if (position->line < 1)
            *position = Position();
    }
    if (m_updatingLine >= 0) {
        m_updatingLine -= shift;
        if (m_updatingLine < 1)
            m_updatingLine = -1;
    }
    m_trimmed = true;
    invalidateView();
}

// Text with line breaks becomes several lines. The scroll range and the jump to the end wait for
// the refresh timer, so a burst of appends costs one pass.
void CChatLogEdit::AppendLine(const QString& line) {
    m_lines.append(splitLines(line));
    trimOldest();
    scheduleRefresh();
}

// The line is replaced in place unless fresh is set or the line has been trimmed away. Either of
// those appends a new line, which later calls then update.
void CChatLogEdit::ShowUpdatingLine(const QString& line, bool fresh) {
    if (!fresh && m_updatingLine >= 0 && m_updatingLine < m_lines.size()) {
        m_lines[m_updatingLine] = line;
        invalidateView();
        return;
    }
    m_lines.append(line);
    m_updatingLine = m_lines.size() - 1;
    trimOldest();
    scheduleRefresh();
}

// For "a\nb\n", the lines "a" and "b" go in. Pasting an empty text into an empty log leaves it
// with no lines rather than one blank line.
void CChatLogEdit::PrependText(const QString& text) {
    QStringList above = splitLines(text);
    // The text's own final line end starts no line of its own.
    if (above.size() > 1 && above.last().isEmpty())
        above.removeLast();
    if (m_lines.isEmpty()) {
        if (above != QStringList{QString()})
            m_lines = above;
    } else {
        // Older than every line kept, yet below the notice that older lines went.
        const qsizetype at = m_trimmed ? 1 : 0;
        // Every stored position is below the insertion point, so each moves down by the number of
        // lines inserted.
        m_lines = m_lines.first(at) + above + m_lines.sliced(at);
        m_anchor.line += int(above.size());
        m_cursor.line += int(above.size());
        if (m_updatingLine >= 0)
            m_updatingLine += above.size();
    }
    trimOldest();
    scheduleRefresh();
}

void CChatLogEdit::setPlainText(const QString& text) {
    // Empty text means no lines at all, not one empty line. The selection, the trim notice and the
    // updating line are all reset.
    m_lines = text.isEmpty() ? QStringList() : splitLines(text);
    m_anchor = m_cursor = Position();
    m_trimmed = false;
    m_updatingLine = -1;
    trimOldest();
    refresh();
}

void CChatLogEdit::clear() {
    setPlainText(QString());
}

QString CChatLogEdit::toPlainText() const {
    return m_lines.join(u'\n');
}

// The positions are clamped to existing lines and columns. Only the highlight changes, so the
// cached layouts stay valid.
void CChatLogEdit::setSelection(int fromLine, int fromColumn, int toLine, int toColumn) {
    m_anchor = clampedPosition({fromLine, fromColumn});
    m_cursor = clampedPosition({toLine, toColumn});
    viewport()->update();
}

void CChatLogEdit::selectAll() {
    if (m_lines.isEmpty())
        return;
    setSelection(0, 0, int(m_lines.size()) - 1, int(m_lines.last().size()));
}

void CChatLogEdit::clearSelection() {
    m_anchor = m_cursor = Position();
    viewport()->update();
}

// The two ends are ordered first, whichever way the selection was dragged. With lines "abc", "de"
// and "fgh", the span from 0,1 to 2,2 gives "bc\nde\nfg".
QString CChatLogEdit::selectedText() const {
    if (!hasSelection())
        return QString();
    const auto [from, to] = std::minmax(m_anchor, m_cursor);
    if (from.line == to.line)
        return m_lines[from.line].mid(from.column, to.column - from.column);
    QStringList parts{m_lines[from.line].mid(from.column)};
    for (int line = from.line + 1; line < to.line; ++line)
        parts.append(m_lines[line]);
    parts.append(m_lines[to.line].left(to.column));
    return parts.join(u'\n');
}

// A column may equal the line's length, which puts the caret after its last character. An empty
// log gives a default Position.
CChatLogEdit::Position CChatLogEdit::clampedPosition(Position position) const {
    if (m_lines.isEmpty())
        return Position();
    position.line = std::clamp(position.line, 0, int(m_lines.size()) - 1);
    position.column = std::clamp(position.column, 0, int(m_lines[position.line].size()));
    return position;
}

// The width is at least 1, so even a collapsed viewport gets a positive line width.
int CChatLogEdit::textWidth() const {
    return std::max(1, viewport()->width() - 2 * kMargin);
}

// Wrapped rows are stacked from y = 0, so the layout's coordinates are relative to the line's top.
// A word wider than the view is broken anywhere.
std::unique_ptr<QTextLayout> CChatLogEdit::layoutLine(int index) const {
    auto layout = std::make_unique<QTextLayout>(m_lines[index], font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    const int width = textWidth();
    qreal y = 0;
    layout->beginLayout();
    for (QTextLine row = layout->createLine(); row.isValid(); row = layout->createLine()) {
        row.setLineWidth(width);
        row.setPosition(QPointF(0, y));
        y += row.height();
    }
    layout->endLayout();
    return layout;
}

// Lines are taken from the scroll value downward until one starts at or below the viewport's
// bottom. The last line taken may be cut off. The cache holds until invalidateView.
const std::vector<CChatLogEdit::ShownLine>& CChatLogEdit::shownLines() {
    if (m_shownValid)
        return m_shown;
    m_shown.clear();
    const int bottom = viewport()->height();
    int top = kMargin;
    const int count = int(m_lines.size());
    for (int index = std::clamp(verticalScrollBar()->value(), 0, std::max(0, count - 1));
         index < count && top < bottom; ++index) {
        std::unique_ptr<QTextLayout> layout = layoutLine(index);
        const int height = heightOf(*layout, fontMetrics());
        m_shown.push_back({index, top, height, std::move(layout)});
        top += height;
    }
    m_shownValid = true;
    return m_shown;
}

// Every change to the lines, the width or the scroll position must come through here. Otherwise
// painting and hit-testing use stale layouts.
void CChatLogEdit::invalidateView() {
    m_shownValid = false;
    viewport()->update();
}

// The timer is not restarted while it runs, so a flood of lines refreshes at most once every 50
// ms.
void CChatLogEdit::scheduleRefresh() {
    if (!m_refreshTimer.isActive())
        m_refreshTimer.start();
}

// An immediate refresh also cancels a pending one.
void CChatLogEdit::refresh() {
    m_refreshTimer.stop();
    updateScrollRange();
    // The newest line comes into view, unless the user is dragging out a selection.
    if (!m_selecting)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    invalidateView();
}

// The scroll position is the first line shown; at the end, the last lines fill the view.
void CChatLogEdit::updateScrollRange() {
    const int available = viewport()->height() - 2 * kMargin;
    int fit = 0;
    int used = 0;
    for (int index = int(m_lines.size()) - 1; index >= 0; --index) {
        const int height = heightOf(*layoutLine(index), fontMetrics());
        if (fit > 0 && used + height > available)
            break;
        used += height;
        ++fit;
    }
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, std::max(0, int(m_lines.size()) - fit));
    bar->setPageStep(std::max(1, fit));
}

void CChatLogEdit::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const std::vector<ShownLine>& shown = shownLines();
    const Position from = std::min(m_anchor, m_cursor);
    const Position to = std::max(m_anchor, m_cursor);
    const QPalette& colours = palette();
    // A line that crosses a band boundary is drawn once per band, and the clip keeps each pass to
    // its own rows.
    BandedScrollBar::ForEachBand(event->rect(), [&](const QRect& band) {
        painter.setClipRect(band);
        painter.fillRect(band, colours.brush(QPalette::Base));
        painter.setPen(colours.color(QPalette::Text));
        for (const ShownLine& line : shown) {
            if (line.top + line.height <= band.top() || line.top > band.bottom())
                continue;
            QList<QTextLayout::FormatRange> selection;
            // The first selected line is highlighted from the start column, the last up to the end
            // column, and the lines between in full.
            if (hasSelection() && from.line <= line.index && line.index <= to.line) {
                QTextLayout::FormatRange range;
                range.start = line.index == from.line ? from.column : 0;
                const int end = line.index == to.line ? to.column : int(m_lines[line.index].size());
                range.length = end - range.start;
                range.format.setBackground(colours.brush(QPalette::Highlight));
                range.format.setForeground(colours.brush(QPalette::HighlightedText));
                // A selection that ends at column 0 of a line gives that line an empty range,
                // which is left out.
                if (range.length > 0)
                    selection.append(range);
            }
            line.layout->draw(&painter, QPointF(kMargin, line.top), selection);
            // The caret, where the keys move the selection's end.
            if (hasFocus() && line.index == m_cursor.line)
                line.layout->drawCursor(&painter, QPointF(kMargin, line.top), m_cursor.column);
        }
    });
}

// A change of width rewraps the lines, which changes how many fit. A view that was at the end
// stays there, and any other view keeps its first line.
void CChatLogEdit::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    const bool atEnd = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    updateScrollRange();
    if (atEnd)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    invalidateView();
}

void CChatLogEdit::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    // A new font or style changes every line's height, so the range is recomputed and the view
    // moves to the end.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        refresh();
}

// A point above the first shown line maps to that line's start. Within a line, the wrapped row is
// found by height, and a point past its last row uses that row. A point below everything maps to
// the end of the last shown line.
CChatLogEdit::Position CChatLogEdit::positionAt(const QPoint& point) {
    const std::vector<ShownLine>& shown = shownLines();
    if (shown.empty())
        return Position();
    if (point.y() < shown.front().top)
        return {shown.front().index, 0};
    for (const ShownLine& line : shown) {
        if (point.y() >= line.top + line.height)
            continue;
        const QTextLayout& layout = *line.layout;
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine row = layout.lineAt(i);
            if (point.y() - line.top < row.y() + row.height() || i == layout.lineCount() - 1)
                return {line.index, row.xToCursor(point.x() - kMargin)};
        }
    }
    const int last = shown.back().index;
    return {last, int(m_lines[last].size())};
}

void CChatLogEdit::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The press starts an empty selection, with anchor and caret at the same place.
    m_anchor = m_cursor = positionAt(event->position().toPoint());
    m_selecting = true;
    viewport()->update();
}

void CChatLogEdit::mouseMoveEvent(QMouseEvent* event) {
    if (!m_selecting || !(event->buttons() & Qt::LeftButton))
        return;
    QPoint point = event->position().toPoint();
    // Dragging past an edge scrolls a line at a time.
    if (point.y() < 0)
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (point.y() >= viewport()->height())
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    // After scrolling, the point is pulled back inside the viewport so that it hits a shown line.
    // Scrolling happens only on move events, so holding the mouse still past the edge stops it.
    point.setY(std::clamp(point.y(), 0, viewport()->height() - 1));
    m_cursor = positionAt(point);
    viewport()->update();
}

void CChatLogEdit::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_selecting)
        return;
    m_selecting = false;
    // As every text view on X11 does, the selection is offered for the middle button.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

// This selects a run of letters, digits and underscores. In "hi there", a click at column 4
// selects columns 3 to 8, "there". A click on any other character selects just that character.
void CChatLogEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    if (m_lines.isEmpty())
        return;
    const Position at = positionAt(event->position().toPoint());
    const QString& text = m_lines[at.line];
    auto inWord = [&text](int i) { return text[i].isLetterOrNumber() || text[i] == u'_'; };
    int start = at.column;
    int end = at.column;
    while (start > 0 && inWord(start - 1))
        --start;
    while (end < text.size() && inWord(end))
        ++end;
    if (start == end && end < text.size())
        ++end;
    m_anchor = {at.line, start};
    m_cursor = {at.line, end};
    // This ends the drag that the preceding press started, so the release that follows does
    // nothing.
    m_selecting = false;
    viewport()->update();
}

// The order matters. Caret keys are handled before typedCharacter, which would return 0 for them
// anyway. Ctrl+Insert and Delete come before the rule that sends every typed character to the
// entry line.
void CChatLogEdit::keyPressEvent(QKeyEvent* event) {
    // Enter is the window's: it presses the default button, as in any edit that does not
    // take the return key for itself.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->ignore();
        return;
    }
    if (moveCaret(event)) {
        event->accept();
        return;
    }
    // The edit control's own copy key: unlike Ctrl+C, it keeps the selection and the focus.
    if (event->key() == Qt::Key_Insert && event->modifiers() == Qt::ControlModifier) {
        if (hasSelection())
            QGuiApplication::clipboard()->setText(selectedText());
        event->accept();
        return;
    }
    // The edit control's Delete removes the selection, or the character after the caret;
    // with Shift it cuts.
    if (event->key() == Qt::Key_Delete &&
        (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::ShiftModifier)) {
        if (event->modifiers() == Qt::ShiftModifier && hasSelection())
            QGuiApplication::clipboard()->setText(selectedText());
        deleteForward(event->modifiers() == Qt::NoModifier);
        event->accept();
        return;
    }
    const char16_t c = typedCharacter(event);
    if (c == 0) {
        // Keys that type nothing and were not handled above go to the scroll area.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    // Ctrl+C copies and clears the selection, and then the focus still moves to the entry line.
    if (c == kCtrlC)
        OnEditCopy();
    else if (c == kCtrlV)
        OnPasteServer();
    // Chat is typed in the entry line; the character itself goes nowhere.
    moveFocusToEntry();
    event->accept();
}

// The caret shows only while the log has the focus.
void CChatLogEdit::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void CChatLogEdit::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

// This removes text from the log itself. Without a selection, it first selects the next character,
// or the line break when the caret is at a line's end. At the very end of the log, nothing
// happens. With lines "ab" and "cd" and the caret at 0,2, the two lines join as "abcd". The caret
// ends where the removed span began.
void CChatLogEdit::deleteForward(bool orNextCharacter) {
    if (m_lines.isEmpty())
        return;
    if (!hasSelection()) {
        if (!orNextCharacter)
            return;
        const Position at = clampedPosition(m_cursor);
        const bool lineEnd = at.column == m_lines[at.line].size();
        if (lineEnd && at.line + 1 == m_lines.size())
            return;
        m_anchor = at;
        m_cursor = lineEnd ? Position{at.line + 1, 0} : Position{at.line, at.column + 1};
    }
    const Position anchor = clampedPosition(m_anchor);
    const Position cursor = clampedPosition(m_cursor);
    const auto [from, to] = std::minmax(anchor, cursor);
    m_lines[from.line] = m_lines[from.line].left(from.column) + m_lines[to.line].mid(to.column);
    m_lines.remove(from.line + 1, to.line - from.line);
    m_anchor = m_cursor = from;
    updateScrollRange();
    ensureLineVisible(from.line);
    invalidateView();
}

// Up, Down and the page keys keep the column, and clamping then shortens it to the new line's
// length. A page is the scroll bar's page step, which is the number of lines that fit at the end.
// Shift moves only the caret, so the selection grows. An empty log and Alt or Meta combinations
// are left to the caller.
bool CChatLogEdit::moveCaret(const QKeyEvent* event) {
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (m_lines.isEmpty() || (mods & (Qt::AltModifier | Qt::MetaModifier)))
        return false;
    const bool toEnds = mods & Qt::ControlModifier;
    const int last = int(m_lines.size()) - 1;
    const int page = std::max(1, verticalScrollBar()->pageStep());
    auto length = [this](int line) { return int(m_lines[line].size()); };
    Position to = clampedPosition(m_cursor);
    switch (event->key()) {
    case Qt::Key_Left:
        if (to.column > 0)
            --to.column;
        else if (to.line > 0)
            to = {to.line - 1, length(to.line - 1)};
        break;
    case Qt::Key_Right:
        if (to.column < length(to.line))
            ++to.column;
        else if (to.line < last)
            to = {to.line + 1, 0};
        break;
    case Qt::Key_Up:
        --to.line;
        break;
    case Qt::Key_Down:
        ++to.line;
        break;
    case Qt::Key_PageUp:
        to.line -= page;
        break;
    case Qt::Key_PageDown:
        to.line += page;
        break;
    case Qt::Key_Home:
        to = toEnds ? Position{0, 0} : Position{to.line, 0};
        break;
    case Qt::Key_End:
        to = toEnds ? Position{last, length(last)} : Position{to.line, length(to.line)};
        break;
    default:
        return false;
    }
    m_cursor = clampedPosition(to);
    if (!(mods & Qt::ShiftModifier))
        m_anchor = m_cursor;
    ensureLineVisible(m_cursor.line);
    viewport()->update();
    return true;
}

void CChatLogEdit::ensureLineVisible(int line) {
    QScrollBar* bar = verticalScrollBar();
    if (line < bar->value())
        bar->setValue(line);
    else if (line >= bar->value() + bar->pageStep())
        bar->setValue(line - bar->pageStep() + 1);
}

// Committed input-method text is treated like a typed character and only moves the focus. Events
// carrying only preedit text go to the scroll area.
void CChatLogEdit::inputMethodEvent(QInputMethodEvent* event) {
    if (event->commitString().isEmpty()) {
        QAbstractScrollArea::inputMethodEvent(event);
        return;
    }
    moveFocusToEntry();
    event->accept();
}

void CChatLogEdit::moveFocusToEntry() {
    if (m_chatEntry)
        m_chatEntry->setFocus(Qt::OtherFocusReason);
}

// The menu is built anew each time, so Copy and Paste Server reflect the selection and the
// clipboard at this moment.
void CChatLogEdit::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(QString::fromLatin1(kMenuTitle), this);
    auto add = [&menu](const char* text, int id) {
        QAction* action = menu.addAction(QString::fromLatin1(text));
        action->setObjectName(QString::number(id));
        return action;
    };
    QAction* copy = add(kCopy, kIdEditCopy);
    copy->setEnabled(hasSelection());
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

// Unlike Ctrl+Insert, this clears the selection after copying.
void CChatLogEdit::OnEditCopy() {
    if (!hasSelection())
        return;
    QGuiApplication::clipboard()->setText(selectedText());
    clearSelection();
}

void CChatLogEdit::OnPasteServer() {
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    if (!clip || !clip->hasText())
        return;
    const QString text = clip->text();
    // The handler returns true when it took the text. Without a handler, or on false, the warning
    // is shown.
    if (m_captureServer && m_captureServer(text))
        return;
    showMessage(this, QString::fromLatin1(kUnknownServerFormat));
}

void CChatLogEdit::OnSound() {
    // The working folder of this moment, not the program's folder.
    const QString ownFolder = QDir::currentPath() + QStringLiteral("/sound/");
    // m_strQ2Path is joined without a separator, so the result is a folder inside it only when the
    // path ends in one.
    const QString gameFolder = theApp().m_strQ2Path + QStringLiteral("baseq2/sound/");
    const QString chosen = m_fileChooser(window(), QString::fromLatin1(kSoundTitle), ownFolder,
                                         QString::fromLatin1(kSoundFilter));
    // An empty result means the dialog was cancelled.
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

// This returns the path relative to the first folder that contains it, in lower case with
// backslashes, and ownFolder is tried first. For "/games/vx/sound/Misc/Beep.WAV" with ownFolder
// "/games/vx/sound/", the cue is "misc\beep.wav". Paths are compared in lower case, so the letter
// case of the folders does not matter.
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
            // On this platform toNativeSeparators keeps '/', so the backslashes come from this
            // replacement.
            cue.replace(u'/', u'\\');
            return cue;
        }
    }
    return QString();
}
