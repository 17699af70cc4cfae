#include "irc/CChatLogEdit.h"

#include <QScrollBar>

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
