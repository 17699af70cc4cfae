#pragma once

#include "platform/DesktopNotifier.h"

#include <QObject>
#include <QString>

class QSystemTrayIcon;
class QWidget;
class TeamProxyCore;

// The program on the desktop's edge while its window is hidden behind the game: a tray icon
// whose tooltip tells the team's state and the last team line (clicking it brings the window
// up), and a desktop notification for each teammate's line that arrives while the window is not
// the active one. Each can be turned off in Preferences.
class TrayPresence : public QObject {
    Q_OBJECT
  public:
    TrayPresence(TeamProxyCore& core, QWidget& window, QObject* parent = nullptr);
    ~TrayPresence() override;

    // The tooltip: the own nick, the linked teammates, the game, the last team line.
    QString ToolTip() const;
    // Whether the icon shows (the desktop has a tray and the setting is on).
    bool IconShown() const;

    // Takes the settings as they are now (at start and after Preferences OK).
    void ApplySettings();

  private:
    void onTeamLine(const QString& line, bool fromTeammate);
    void updateToolTip();
    void raiseWindow();

    TeamProxyCore& m_core;
    QWidget& m_window;
    QSystemTrayIcon* m_icon = nullptr;
    DesktopNotifier m_notifier;
    QString m_lastLine;
};
