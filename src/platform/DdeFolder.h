#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

// The per-user folder that holds the sockets of the local DDE counterpart and of the window
// registry, and the names of the files in it. File names are bytes, as the file system keeps
// them; names match without regard to the case of ASCII letters, so they are stored lower-case.
class DdeFolder {
  public:
    // $XDG_RUNTIME_DIR/vexbridge-dde, or /tmp/vexbridge-dde-<uid> without that variable.
    static QByteArray location();
    // The folder, created with mode 0700 when missing. Empty when it must not be used: it is
    // not a directory of its own (a symbolic link, a file), it belongs to another user, or
    // group or others have any access to it. Everything then behaves as if no peer ran.
    static QByteArray open();
    static bool isSafe(const QByteArray& path);

    // "<service in lower case>.<pid>"; empty for a name no file can carry (empty, '/', zero byte).
    static QByteArray serviceFileName(QByteArrayView service, qint64 pid);
    // True when fileName is "<service>.<digits>" for this service, in any letter case.
    static bool isServiceFileName(QByteArrayView fileName, QByteArrayView service);
    // Full paths of the sockets of this user registered for the service, oldest first (by
    // modification time, the time the socket was put in place; ties by name).
    static QList<QByteArray> serviceSockets(const QByteArray& folder, QByteArrayView service);

    // "window.<class>.<title>" in lower case, UTF-8, with '%', '/' and zero bytes escaped as
    // "%25", "%2f" and "%00" so that every title gives a file name of its own.
    static QByteArray windowFileName(const QString& windowClass, const QString& title);
};
