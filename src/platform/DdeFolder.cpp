/*
 * Finds and vets the per-user folder, and names and lists the socket files in it. open() creates
 * the folder or accepts an existing one, but only after isSafe() approves it. serviceSockets()
 * keeps entries that match isServiceFileName(), are sockets and belong to the effective user, and
 * orders them by modification time. Service names are written lower-case by serviceFileName() and
 * matched case-insensitively. Window names escape the bytes a file name cannot hold.
 */
#include "platform/DdeFolder.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Empty text is refused, so "svc." with nothing after the dot is not a service file.
bool isDigits(QByteArrayView text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Escaping '%' as well keeps the escapes distinct: the title "a/b" becomes "a%2fb", while a
// literal "a%2fb" becomes "a%252fb".
QByteArray escapeForFileName(const QByteArray& text) {
    QByteArray out;
    for (char c : text) {
        if (c == '%')
            out += "%25";
        else if (c == '/')
            out += "%2f";
        else if (c == '\0')
            out += "%00";
        else
            out += c;
    }
    return out;
}

} // namespace

QByteArray DdeFolder::location() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return runtime + "/vexbridge-dde";
    // Without a runtime folder, the effective uid in the name keeps each user's folder apart in
    // /tmp.
    return "/tmp/vexbridge-dde-" + QByteArray::number(qulonglong(geteuid()));
}

QByteArray DdeFolder::open() {
    const QByteArray path = location();
    // An existing folder (EEXIST) is not changed; it still has to pass isSafe() below.
    if (::mkdir(path.constData(), 0700) == 0) {
        // The umask may have taken more than group and other access away.
        if (::chmod(path.constData(), 0700) != 0)
            return {};
    } else if (errno != EEXIST) {
        return {};
    }
    return isSafe(path) ? path : QByteArray();
}

bool DdeFolder::isSafe(const QByteArray& path) {
    struct stat info {};
    // lstat() does not follow links, so a symbolic link fails the S_ISDIR test instead of being
    // judged by its target.
    if (::lstat(path.constData(), &info) != 0)
        return false;
    // Anyone else who could enter the folder could pose as a peer or read what is poked.
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

QByteArray DdeFolder::serviceFileName(QByteArrayView service, qint64 pid) {
    if (service.isEmpty() || service.contains('/') || service.contains('\0'))
        return {};
    // For example, "MyApp" with pid 42 gives "myapp.42".
    return service.toByteArray().toLower() + '.' + QByteArray::number(pid);
}

bool DdeFolder::isServiceFileName(QByteArrayView fileName, QByteArrayView service) {
    // This requires at least one byte after the dot and keeps the index below inside fileName. For
    // service "svc", "svc.7" has size 5 > 4 and passes this check.
    if (service.isEmpty() || fileName.size() <= service.size() + 1)
        return false;
    return fileName[service.size()] == '.' &&
           fileName.first(service.size()).compare(service, Qt::CaseInsensitive) == 0 &&
           isDigits(fileName.sliced(service.size() + 1));
}

QList<QByteArray> DdeFolder::serviceSockets(const QByteArray& folder, QByteArrayView service) {
    struct Candidate {
        QByteArray path;
        struct timespec modified;
    };
    QList<Candidate> candidates;
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return {};
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArrayView name(entry->d_name);
        if (!isServiceFileName(name, service))
            continue;
        const QByteArray path = folder + '/' + name.toByteArray();
        struct stat info {};
        // Entries that vanish between readdir() and lstat(), that are not sockets, or that belong
        // to someone else are skipped.
        if (::lstat(path.constData(), &info) != 0 || !S_ISSOCK(info.st_mode) ||
            info.st_uid != geteuid())
            continue;
        candidates.append({path, info.st_mtim});
    }
    ::closedir(dir);
    // Ties broken by path make the order the same on every call.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.modified.tv_sec != b.modified.tv_sec)
            return a.modified.tv_sec < b.modified.tv_sec;
        if (a.modified.tv_nsec != b.modified.tv_nsec)
            return a.modified.tv_nsec < b.modified.tv_nsec;
        return a.path < b.path;
    });
    QList<QByteArray> paths;
    for (const Candidate& candidate : candidates)
        paths.append(candidate.path);
    return paths;
}

QByteArray DdeFolder::windowFileName(const QString& windowClass, const QString& title) {
    return "window." + escapeForFileName(windowClass.toUtf8().toLower()) + '.' +
           escapeForFileName(title.toUtf8().toLower());
}
