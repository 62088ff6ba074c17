/*
 * Scoped helpers that make file operations fail in tests and undo their changes when destroyed.
 * ReadOnlyDirectory clears a directory's write bits. ReadOnlyDirectory and FilePermissionsHold
 * both drop the two capabilities that bypass file permission checks, and restore them only if they
 * were on and the drop succeeded. FileSizeLimit lowers the soft file size limit so that large
 * writes fail.
 */
#include "file_failures.h"

#include <csignal>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tessaloom::test {

namespace {

// The effective capabilities of the calling thread; raw system calls, so the tests need no
// library for two bits.
bool SetFileOverride(bool on, bool* wasOn) {
    // Version 3 with pid 0 addresses the calling thread and uses two data words. Both capabilities
    // used here are below 32, so only data[0] is touched.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    // Reports whether either bit was effective before any change.
    if (wasOn)
        *wasOn = (data[0].effective & mask) != 0;
    // Turning the bits on restores only those still in the permitted set, since capset rejects
    // effective bits that are not permitted.
    if (on)
        data[0].effective |= data[0].permitted & mask;
    else
        data[0].effective &= ~mask;
    return ::syscall(SYS_capset, &header, data) == 0;
}

} // namespace

// Removes write permission for owner, group and others, then drops the override so that even a
// process holding those capabilities gets permission errors. m_droppedOverride records whether
// there is anything to put back.
ReadOnlyDirectory::ReadOnlyDirectory(std::filesystem::path directory)
    : m_directory(std::move(directory)) {
    std::filesystem::permissions(m_directory,
                                 std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    bool wasOn = false;
    if (SetFileOverride(false, &wasOn))
        m_droppedOverride = wasOn;
}

ReadOnlyDirectory::~ReadOnlyDirectory() {
    if (m_droppedOverride)
        SetFileOverride(true, nullptr);
    // The error_code overload keeps a failure from throwing out of the destructor. Only owner
    // write is added back.
    std::error_code ec;
    std::filesystem::permissions(m_directory, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add, ec);
}

FilePermissionsHold::FilePermissionsHold() {
    bool wasOn = false;
    if (SetFileOverride(false, &wasOn))
        m_droppedOverride = wasOn;
}

FilePermissionsHold::~FilePermissionsHold() {
    if (m_droppedOverride)
        SetFileOverride(true, nullptr);
}

FileSizeLimit::FileSizeLimit(long bytes) {
    // Without this the kernel ends the process with SIGXFSZ instead of failing the write.
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // RLIM_INFINITY is kept as a separate flag, so restoring it never depends on round-tripping it
    // through a long.
    m_oldLimitInfinite = limit.rlim_cur == RLIM_INFINITY;
    m_oldSoftLimit = static_cast<long>(limit.rlim_cur);
    // Only the soft limit changes; the hard limit that was read back is written unchanged.
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

// Rereads the limits so the current hard limit is kept. The soft limit is restored before the old
// SIGXFSZ handler comes back.
FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = m_oldLimitInfinite ? RLIM_INFINITY : static_cast<rlim_t>(m_oldSoftLimit);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, m_oldHandler);
}

} // namespace tessaloom::test
