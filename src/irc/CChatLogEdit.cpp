#include "irc/CChatLogEdit.h"

#include <QScrollBar>
#include <QTextCursor>

CChatLogEdit::CChatLogEdit(QWidget* parent) : QPlainTextEdit(parent) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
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
