"""A full disk for end-to-end tests: a tiny tmpfs, filled up, mounted where a test wants it.

The mounts stay private to the test's process and the copies it starts: as root in a mount
namespace of its own, otherwise inside a user namespace as well (unshare -rm does the same). The
namespace can only be entered before the process has threads, so private_mounts() is called from
setUpModule, before any copy runs.
"""

import ctypes
import errno
import os

CLONE_NEWNS = 0x00020000
CLONE_NEWUSER = 0x10000000
MS_REC = 16384
MS_PRIVATE = 1 << 18
MNT_DETACH = 2

_libc = ctypes.CDLL(None, use_errno=True)
_libc.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong,
                        ctypes.c_char_p]
_libc.umount2.argtypes = [ctypes.c_char_p, ctypes.c_int]


def _error(what):
    err = ctypes.get_errno()
    return "%s: %s" % (what, os.strerror(err) if err else "failed")


def private_mounts():
    """Enters a mount namespace of this process's own; None when it worked, else why not."""
    uid, gid = os.geteuid(), os.getegid()
    if _libc.unshare(CLONE_NEWNS) != 0:
        if _libc.unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0:
            return _error("no private mount namespace (neither root nor user namespaces)")
        try:
            with open("/proc/self/setgroups", "w") as f:
                f.write("deny")
        except OSError:
            pass
        try:
            with open("/proc/self/uid_map", "w") as f:
                f.write("0 %d 1" % uid)
            with open("/proc/self/gid_map", "w") as f:
                f.write("0 %d 1" % gid)
        except OSError as e:
            return "the user namespace could not be mapped: %s" % e
    if _libc.mount(b"none", b"/", None, MS_REC | MS_PRIVATE, None) != 0:
        return _error("mounts could not be made private")
    return None


def mount_full(folder, keep=()):
    """Mounts a small tmpfs on folder, writes the files of keep ({name: bytes}) into it and fills
    the rest, so that not one more byte fits. Returns a function that unmounts it."""
    if _libc.mount(b"tmpfs", os.fsencode(folder), b"tmpfs", 0, b"size=256k") != 0:
        raise OSError(ctypes.get_errno(), _error("no tmpfs on " + folder))
    for name, data in dict(keep).items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    fd = os.open(os.path.join(folder, ".filler"), os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        for size in (65536, 4096, 1):
            while True:
                try:
                    if os.write(fd, b"x" * size) < size:
                        break
                except OSError as e:
                    if e.errno != errno.ENOSPC:
                        raise
                    break
    finally:
        os.close(fd)
    return lambda: _libc.umount2(os.fsencode(folder), MNT_DETACH)
