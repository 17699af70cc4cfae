#pragma once

#include "platform/DdeSocket.h"

#include <QByteArray>
#include <QString>

class SocketNotifier;

// Makes a window findable by its class and title, as FindWindowA finds it: while the window
// shows a title, a listening socket "window.<class>.<title>" stands in the DDE folder.
// Class and title match without regard to the case of ASCII letters.
class WindowRegistry {
  public:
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

    // True when a window of this class shows this title now: a connect attempt to its marker
    // succeeds. A marker left behind by an ended process is removed.
    static bool exists(const QString& windowClass, const QString& title);
    // The process whose window of this class shows this title now; 0 when none does or it
    // cannot be told (its marker's queue is full).
    static qint64 ownerPid(const QString& windowClass, const QString& title);

  private:
    QString m_windowClass;
    QByteArray m_path;
    DdeSocket::Listener m_listener;
    SocketNotifier* m_notifier = nullptr;
};
