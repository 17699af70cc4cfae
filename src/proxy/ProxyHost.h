#pragma once

#include <QString>
#include <QStringList>

// What the game filters need from the rest of the program. The main window implements it; tests
// implement it with a recorder, so the filters run without sockets or a window.
class ProxyHost {
public:
    virtual ~ProxyHost() = default;

    // Sends one team message (code byte + text) to every link and IRC relay member.
    virtual void SendTeamCommand(quint8 code, const QString& text) = 0;
    // Shows one team line: chat log, speech (subject to the app's TTS flag), game, IRC echo.
    virtual void ShowTeamText(const QString& line) = 0;
    // Shows a notice of the program's own in the chat log only (not spoken, not sent).
    virtual void ShowNotice(const QString& line) = 0;
    // Has the IRC client run one command line.
    virtual void SendMircCommand(const QString& line) = 0;
    // Requests one hit-counter address in the background.
    virtual void FireCounter(const QString& url) = 0;
    // Sets the main window's status text (control 1006).
    virtual void SetStatusText(const QString& text) = 0;
    // The current text of the Nick edit.
    virtual QString NickText() const = 0;
    // Entries of the Team list (entry 0 is the own nick) and of the IRC relay list, in order.
    virtual QStringList TeamListEntries() const = 0;
    virtual QStringList IrcRelayEntries() const = 0;
    // Whether an IRC script takes command lines now; without one they would go nowhere.
    virtual bool IrcRelayOn() const = 0;
    // Plays a WAV file on the desktop, asynchronously; false when it cannot be played now
    // (no device, or a sound this program started is still playing).
    virtual bool PlayDesktopSound(const QString& path) = 0;
};
