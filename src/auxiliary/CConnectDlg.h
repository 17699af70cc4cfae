#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

// The Connect dialog: the user types a teammate's address for a manual connection. What is
// done with it belongs to the caller; an empty address is the caller's to ignore.
class CConnectDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CConnectDlg(QWidget* parent = nullptr);

    bool UpdateData(bool save);

    QString m_strAddress;

  public slots:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QLineEdit* m_addressEdit = nullptr;
};
