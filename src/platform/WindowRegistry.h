#pragma once

#include "platform/DdeSocket.h"

#include <QByteArray>
#include <QString>

#include <functional>

class SocketNotifier;

// Makes a window findable by its class and title, as FindWindowA finds it: while the window
// shows a title, a listening socket "window.<class>.<title>" stands in the DDE folder.
// Class and title match without regard to the case of ASCII letters. Whoever finds the window
// may also post it one short message, as another start of the program asks the running one to
// come to the front.
class WindowRegistry {
  public:
    // What a window is told in one message at most.
    static constexpr qsizetype kMaxMessage = 4096;
    // How long a poster may take to write its message.
    static constexpr int kMessageTimeoutMs = 2000;
    using Receiver = std::function<void(const QByteArray& message)>;

    explicit WindowRegistry(const QString& windowClass);
    ~WindowRegistry();
    WindowRegistry(const WindowRegistry&) = delete;
    WindowRegistry& operator=(const WindowRegistry&) = delete;

    // Replaces the marker of the previous title by one for this title. A marker of another
    // window with the same title is taken over. False when no marker could be made (the
    // folder may not be used, the name is too long for a socket); the window is then not
    // findable under any title.
    bool setTitle(const QString& title);
    // Removes the marker.
    void clear();
    // Messages posted to this window from now on go to receiver, each once its poster has
    // closed its end; an empty one (a look-up) or one over kMaxMessage bytes goes nowhere.
    void setReceiver(Receiver receiver);

    // True when a window of this class shows this title now: a connect attempt to its marker
    // succeeds. A marker left behind by an ended process is removed.
    static bool exists(const QString& windowClass, const QString& title);
    // The process whose window of this class shows this title now; 0 when none does or it
    // cannot be told (its marker's queue is full).
    static qint64 ownerPid(const QString& windowClass, const QString& title);
    // Posts message to the window of this class that shows this title now, without waiting
    // for it to be read. False when no window of this user shows that title.
    static bool post(const QString& windowClass, const QString& title, const QByteArray& message);

  private:
    void readMessage(int fd);

    QString m_windowClass;
    Receiver m_receiver;
    QByteArray m_path;
    DdeSocket::Listener m_listener;
    SocketNotifier* m_notifier = nullptr;
};
