#pragma once

#include <QDialog>
#include <QString>

class QPlainTextEdit;

// The About box: product name, version, a line about the program and a notice text. The
// notice edit is filled from the field each time the dialog opens, so anything typed into it
// is gone the next time.
class CAboutDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    bool UpdateData(bool save);

    // Paragraphs separated by CR LF.
    QString m_strNotice;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QPlainTextEdit* m_noticeEdit = nullptr;
};
