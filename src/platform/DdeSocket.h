#pragma once

#include <QByteArray>
#include <QList>

// The Unix stream sockets under the folder of the local DDE counterpart: listening sockets put
// in place whole, and connect attempts that never wait.
class DdeSocket {
  public:
    // Identifies the file a listener put in place, so that only that file is ever removed.
    struct FileId {
        quint64 device = 0;
        quint64 inode = 0;
    };
    struct Listener {
        int fd = -1;
        FileId file;
    };
    enum class ConnectResult {
        Connected, // fd is a connected, non-blocking socket
        Refused,   // nobody listens there: the file was stale and is removed
        Busy,      // a listener is there but its queue is full
        Failed,    // no such file, not a socket, a name too long, ...
    };

    // A non-blocking listening socket at path. It is bound under a temporary name and renamed
    // into place, so that no client meets it before it listens (and takes it for stale). When
    // olderPaths is not empty, the new file's modification time is made later than each of
    // theirs, so that "registered first" is also "oldest file" within one clock tick.
    // An existing file at path is replaced. The file has mode 0600. fd is -1 on failure.
    static Listener listen(const QByteArray& path, const QList<QByteArray>& olderPaths = {});
    // Removes path when it is still the file the listener put there.
    static void remove(const QByteArray& path, FileId file);
    // A connect attempt to path, without waiting. A socket file nobody listens on any more
    // (its process ended without removing it) is removed.
    static ConnectResult connectTo(const QByteArray& path, int& fd);
    // A connect attempt that is closed again at once: is anybody listening at path?
    static ConnectResult probe(const QByteArray& path);
    // The process that put the listener in place, for a socket connected to it; 0 when it
    // cannot be told or belongs to another user.
    static qint64 listenerPid(int fd);
    static void closeFd(int fd);
    // Accepts one pending connection of a listener (non-blocking, close-on-exec); -1 when none
    // or when accept failed, with errno telling which. Connections from another user are closed
    // at once.
    static int accept(int listenFd);
};
