/*
 * Creates, removes and connects to Unix stream sockets at file paths without ever waiting. listen
 * binds a socket under a '~'-prefixed name beside path, makes it mode 0600 and listening, records
 * the file's device and inode, can push its modification time past given older files, and only
 * then renames it onto path. connectTo and probe connect without waiting, and a refused connect
 * deletes the stale file through remove, which unlinks only while device and inode still match.
 * listenerPid and accept compare the peer's user id with the effective one.
 */
#include "platform/DdeSocket.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool fillAddress(const QByteArray& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // sun_path must hold the path and a terminating zero, so a path of sizeof sun_path bytes or
    // more is rejected; an embedded zero would cut the name short, and an empty path names no
    // file.
    if (path.isEmpty() || path.size() >= qsizetype(sizeof address.sun_path) || path.contains('\0'))
        return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return true;
}

int newSocket() {
    // SOCK_NONBLOCK makes connect and accept return at once instead of waiting; SOCK_CLOEXEC keeps
    // the descriptor out of programs this process executes.
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

// Ensures the file at path carries a modification time later than each of the others.
void makeNewest(const QByteArray& path, const QList<QByteArray>& others) {
    struct stat own {};
    if (::lstat(path.constData(), &own) != 0)
        return;
    struct timespec newest = own.st_mtim;
    bool moved = false;
    for (const QByteArray& other : others) {
        struct stat info {};
        if (::lstat(other.constData(), &info) != 0)
            continue;
        const struct timespec& theirs = info.st_mtim;
        // Only an equal or later time moves the target, and newest holds the latest time seen plus
        // one nanosecond, so one pass beats all of them.
        if (theirs.tv_sec < newest.tv_sec ||
            (theirs.tv_sec == newest.tv_sec && theirs.tv_nsec < newest.tv_nsec))
            continue;
        newest = theirs;
        moved = true;
        // Example: theirs at 5 s and 999999999 ns becomes 6 s and 0 ns, not an out-of-range
        // nanosecond count.
        if (++newest.tv_nsec == 1000000000) {
            newest.tv_nsec = 0;
            ++newest.tv_sec;
        }
    }
    if (!moved)
        return;
    // UTIME_OMIT leaves the access time as it is; AT_SYMLINK_NOFOLLOW sets the time of path
    // itself.
    const struct timespec times[2] = {{0, UTIME_OMIT}, newest};
    ::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW);
}

} // namespace

DdeSocket::Listener DdeSocket::listen(const QByteArray& path, const QList<QByteArray>& olderPaths) {
    Listener listener;
    // With no slash, lastIndexOf gives -1, so left(0) is empty and mid(0) is the whole path:
    // "a.sock" becomes "~a.sock".
    const qsizetype slash = path.lastIndexOf('/');
    // A leading '~' keeps the temporary name out of every name pattern of the folder.
    const QByteArray temporary = path.left(slash + 1) + '~' + path.mid(slash + 1);
    sockaddr_un address;
    if (!fillAddress(temporary, address))
        return listener;
    const int fd = newSocket();
    if (fd < 0)
        return listener;
    ::unlink(temporary.constData());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return listener;
    }
    // The folder keeps others out already; the socket itself is the user's alone as well.
    struct stat info {};
    // lstat comes after chmod and listen and supplies the device and inode that remove later
    // compares; a rename within the folder keeps both.
    if (::chmod(temporary.constData(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
        ::lstat(temporary.constData(), &info) != 0) {
        ::close(fd);
        ::unlink(temporary.constData());
        return listener;
    }
    makeNewest(temporary, olderPaths);
    // rename replaces any file at path in one step, so a client finds either the old file or a
    // socket that already listens.
    if (::rename(temporary.constData(), path.constData()) != 0) {
        ::close(fd);
        ::unlink(temporary.constData());
        return listener;
    }
    listener.fd = fd;
    listener.file = {quint64(info.st_dev), quint64(info.st_ino)};
    return listener;
}

void DdeSocket::remove(const QByteArray& path, FileId file) {
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return;
    // A different device or inode means another listener has replaced the file since, and that
    // file is left alone.
    if (quint64(info.st_dev) == file.device && quint64(info.st_ino) == file.inode)
        ::unlink(path.constData());
}

DdeSocket::ConnectResult DdeSocket::connectTo(const QByteArray& path, int& fd) {
    fd = -1;
    sockaddr_un address;
    if (!fillAddress(path, address))
        return ConnectResult::Failed;
    struct stat before {};
    // before records which file was tried, so a refusal removes only that file.
    if (::lstat(path.constData(), &before) != 0)
        return ConnectResult::Failed;
    const int candidate = newSocket();
    if (candidate < 0)
        return ConnectResult::Failed;
    // A Unix stream connect to a listening socket completes at once or fails at once.
    if (::connect(candidate, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        fd = candidate;
        return ConnectResult::Connected;
    }
    const int error = errno;
    ::close(candidate);
    if (error == ECONNREFUSED) {
        // Only the file that refused: a new listener may have been put in its place meanwhile.
        remove(path, {quint64(before.st_dev), quint64(before.st_ino)});
        return ConnectResult::Refused;
    }
    // For a non-blocking Unix stream connect, EAGAIN means the listener's backlog is full.
    if (error == EAGAIN)
        return ConnectResult::Busy;
    return ConnectResult::Failed;
}

DdeSocket::ConnectResult DdeSocket::probe(const QByteArray& path) {
    int fd = -1;
    const ConnectResult result = connectTo(path, fd);
    // Any result but Connected leaves fd at -1, which closeFd skips.
    closeFd(fd);
    return result;
}

qint64 DdeSocket::listenerPid(int fd) {
    struct ucred peer {};
    socklen_t size = sizeof peer;
    // A peer of another user also gives 0, so a caller cannot tell it from a failed query.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid())
        return 0;
    return peer.pid;
}

void DdeSocket::closeFd(int fd) {
    if (fd >= 0)
        ::close(fd);
}

int DdeSocket::accept(int listenFd) {
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // An interrupted call or a connection aborted before it was taken does not end the
            // loop; the next pending one is tried.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return -1;
        }
        struct ucred peer {};
        socklen_t size = sizeof peer;
        // A peer of another user is closed and the loop goes on, so -1 comes only from a failing
        // accept4, such as EAGAIN when the queue is empty.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid())
            return fd;
        ::close(fd);
    }
}
