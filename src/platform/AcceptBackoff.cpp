/*
 * Decides when a listener should rest: which accept() errors mean a shortage, and whether the open
 * descriptors plus kReserve reach the soft limit.
 */
#include "platform/AcceptBackoff.h"

#include <cerrno>
#include <dirent.h>
#include <sys/resource.h>

namespace acceptbackoff {

bool IsShortage(int err) {
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

bool DescriptorsRunningOut() {
    rlimit limit{};
    // An unlimited limit, or one that cannot be read, never counts as running out.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return false;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return errno == EMFILE || errno == ENFILE;
    rlim_t open = 0;
    while (::readdir(dir))
        ++open;
    ::closedir(dir);
    // The listing holds "." and ".." and the descriptor that reads it.
    open = open > 3 ? open - 3 : 0;
    return open + kReserve > limit.rlim_cur;
}

} // namespace acceptbackoff
