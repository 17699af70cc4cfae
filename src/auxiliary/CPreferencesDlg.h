#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLineEdit;
class QSlider;

// The Preferences dialog. It only moves values between its controls and its fields; the
// caller fills the fields before running it and applies them after OK. The one exception is
// the Say_Team slider, which the dialog reads from the application's m_nSayTeam and stores
// there itself on OK. Any other ending leaves every setting as it was.
class CPreferencesDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CPreferencesDlg(QWidget* parent = nullptr);
    ~CPreferencesDlg() override;

    // Moves the fields into the controls (save false) or the controls into the fields (save
    // true). A refused listen port stops the transfer there with a message, puts the focus
    // back into its edit and returns false.
    bool UpdateData(bool save);

    QString m_strQ2Cmd;
    QString m_strQ2Path;
    int m_bCenterprint = 0;
    QString m_strPassword;
    int m_bTTS = 0;
    int m_bIrc = 0;
    int m_bExtSound = 0;
    unsigned m_nListenPort = 0;
    int m_bSpamGuard = 0;
    int m_bNickScan = 0;
    int m_bNoGameTTS = 0;
    int m_bOldStyleLinks = 0;
    int m_bTrayIcon = 0;
    int m_bNotify = 0;

  public slots:
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void buildControls();
    void OnInitDialog();
    bool exchangeListenPort(bool save);

    QSlider* m_sayTeamSlider = nullptr;
    QLineEdit* m_q2CmdEdit = nullptr;
    QLineEdit* m_q2PathEdit = nullptr;
    QCheckBox* m_centerprintCheck = nullptr;
    QLineEdit* m_passwordEdit = nullptr;
    QCheckBox* m_showPasswordCheck = nullptr;
    QCheckBox* m_ttsCheck = nullptr;
    QCheckBox* m_ircCheck = nullptr;
    QCheckBox* m_extSoundCheck = nullptr;
    QLineEdit* m_listenPortEdit = nullptr;
    QCheckBox* m_spamGuardCheck = nullptr;
    QCheckBox* m_nickScanCheck = nullptr;
    QCheckBox* m_noGameTtsCheck = nullptr;
    QCheckBox* m_oldStyleCheck = nullptr;
    QCheckBox* m_trayIconCheck = nullptr;
    QCheckBox* m_notifyCheck = nullptr;
};
