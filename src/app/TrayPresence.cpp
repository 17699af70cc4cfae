/*
 * Keeps a tray icon and desktop notifications in step with the core's signals. The constructor
 * routes each team line to onTeamLine, four state signals to updateToolTip and settingsApplied to
 * ApplySettings. It then calls ApplySettings once, so the icon matches the settings from the
 * start. ApplySettings is the only place the icon is made or deleted. updateToolTip does nothing
 * while there is no icon. m_lastLine outlives the icon, so a re-created icon shows the last line
 * again.
 */
#include "app/TrayPresence.h"

#include "app/CTeamProxyApp.h"
#include "app/TeamProxyCore.h"
#include "team/ServerText.h"

#include <QSystemTrayIcon>
#include <QTextDocument>
#include <QWidget>

TrayPresence::TrayPresence(TeamProxyCore& core, QWidget& window, QObject* parent)
    : QObject(parent), m_core(core), m_window(window) {
    connect(&m_core, &TeamProxyCore::teamLineShown, this, &TrayPresence::onTeamLine);
    // The braced list deduces one element type, so all four signals must share one signature, and
    // the parameterless updateToolTip suits each of them.
    for (auto changed : {&TeamProxyCore::teamListChanged, &TeamProxyCore::ircRelayChanged,
                         &TeamProxyCore::gameStateChanged, &TeamProxyCore::fieldsChanged})
        connect(&m_core, changed, this, &TrayPresence::updateToolTip);
    connect(&m_core, &TeamProxyCore::settingsApplied, this, &TrayPresence::ApplySettings);
    // Without this first call no icon would appear until settingsApplied is emitted.
    ApplySettings();
}

TrayPresence::~TrayPresence() = default;

void TrayPresence::ApplySettings() {
    // A desktop without a tray counts as the setting being off, so the icon is deleted rather than
    // created hidden.
    const bool wanted = theApp().m_bTrayIcon && QSystemTrayIcon::isSystemTrayAvailable();
    if (!wanted) {
        delete m_icon;
        m_icon = nullptr;
        return;
    }
    // An existing icon is kept, so each Preferences OK does not add a second icon.
    if (m_icon)
        return;
    // Parented to this, so the icon is deleted with TrayPresence; its image is the window's icon
    // at creation time.
    m_icon = new QSystemTrayIcon(m_window.windowIcon(), this);
    connect(m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Other activation reasons, such as the context menu or a middle click, leave the
                // window as it is.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    raiseWindow();
            });
    updateToolTip();
    m_icon->show();
}

bool TrayPresence::IconShown() const {
    return m_icon && m_icon->isVisible();
}

void TrayPresence::raiseWindow() {
    m_window.showNormal();
    m_window.raise();
    m_window.activateWindow();
}

void TrayPresence::onTeamLine(const QString& line, bool fromTeammate) {
    // The line is stored before the checks below, so the tooltip also shows the player's own
    // lines.
    m_lastLine = line;
    updateToolTip();
    // The player sees the window: a bubble would tell nothing new. The own lines never.
    if (!fromTeammate || !theApp().m_bNotify || m_window.isActiveWindow())
        return;
    m_notifier.Notify(CTeamProxyApp::AppName() + QStringLiteral(": team chat"), line);
}

QString TrayPresence::ToolTip() const {
    const CTeamProxyApp& app = theApp();
    const QStringList entries = m_core.TeamEntries();
    QStringList mates = entries.mid(1) + m_core.IrcTeamEntries();
    // The first team entry is the own nick and the rest are linked mates, followed by the IRC
    // entries; value(0) gives an empty nick for an empty list. With entries {me, a} and IRC {b},
    // the tooltip reads "Teammates: a, b".
    QString text = CTeamProxyApp::AppName() + QStringLiteral(": ") + entries.value(0) + u'\n';
    text += mates.isEmpty() ? QStringLiteral("No teammates linked")
                            : QStringLiteral("Teammates: ") + mates.join(QStringLiteral(", "));
    text += u'\n';
    text += app.m_bInGame ? QStringLiteral("In a game on ") +
                                FormatServerText(app.m_strGameServerAddr, app.m_nGameServerPort)
                          : QStringLiteral("Not in a game");
    if (!m_lastLine.isEmpty())
        text += u'\n' + m_lastLine;
    return text;
}

void TrayPresence::updateToolTip() {
    if (!m_icon)
        return;
    const QString text = ToolTip();
    // Teammates' nicks and lines are plain text, even when they look like markup.
    m_icon->setToolTip(Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text) : text);
}
