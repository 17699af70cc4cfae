#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// Test containers often run as root, for whom folder and file modes stop nothing. While an
// object of this class lives, the calling thread loses the capabilities that override them, so a
// read-only folder or an unreadable file behaves as it does for a user.
class FileModesEnforced {
  public:
    FileModesEnforced() {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        if (syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            lowered[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
        m_lowered = syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~FileModesEnforced() {
        if (m_lowered)
            syscall(SYS_capset, &m_header, m_saved);
    }
    FileModesEnforced(const FileModesEnforced&) = delete;
    FileModesEnforced& operator=(const FileModesEnforced&) = delete;

  private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[2]{};
    bool m_lowered = false;
};
