#pragma once

#include <QPlainTextEdit>

// The team chat log. Only the program writes to it; appending costs the same however long
// the log has grown.
class CChatLogEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit CChatLogEdit(QWidget* parent = nullptr);

    void AppendLine(const QString& line);
    // Inserts text (lines separated by CR LF or LF) above the existing lines.
    void PrependText(const QString& text);
};
