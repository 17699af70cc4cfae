#pragma once

#include <QByteArray>
#include <QObject>

class QSocketNotifier;
class TeamProxyCore;

// The core's console when it runs without a window: each line on standard input is typed into
// the chat line (team chat, "/c host", "/n nick", "/w"), and the chat log goes to standard
// output. The end of the input ends nothing: a copy started in the background keeps running
// until it is told to end by a signal.
class HeadlessConsole : public QObject {
    Q_OBJECT
  public:
    explicit HeadlessConsole(TeamProxyCore& core, QObject* parent = nullptr);

    // Starts reading standard input.
    void Start();

    // The lines of input complete so far, taken from pending; the rest stays in it.
    static QStringList TakeLines(QByteArray& pending);

  private:
    void onReadable();
    void note(const QString& line);

    TeamProxyCore& m_core;
    QByteArray m_pending;
    QSocketNotifier* m_notifier = nullptr;
};
