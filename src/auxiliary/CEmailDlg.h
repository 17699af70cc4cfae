#pragma once

#include <QDialog>
#include <QString>

class QPlainTextEdit;

// The Email dialog: a short message to the authors. Sending belongs to the caller.
class CEmailDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CEmailDlg(QWidget* parent = nullptr);

    bool UpdateData(bool save);

    QString m_strMessage;

  public slots:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QPlainTextEdit* m_messageEdit = nullptr;
};
