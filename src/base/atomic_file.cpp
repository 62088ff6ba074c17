#include "base/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaloom {

// Made by hand rather than with QSaveFile: QSaveFile's names are QStrings, which cannot hold a
// file name that is not UTF-8, its new file's name is the target's plus a suffix (too long beside
// a long name), and it loses the system's reason for a failed write.

namespace {

constexpr const char* kTemporaryPrefix = ".tessaloom-";
constexpr const char* kTemporarySuffix = ".tmp";
constexpr int kMaxLinks = 40;

std::filesystem::path DirectoryOf(const std::filesystem::path& path) {
    const std::filesystem::path parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// The PID a temporary file name holds; 0 when the name is no temporary file's.
pid_t TemporaryFilePid(const std::string& name) {
    const std::string prefix = kTemporaryPrefix;
    const std::string suffix = kTemporarySuffix;
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return 0;
    const std::string middle =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const std::size_t dash = middle.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == middle.size() || dash > 9 ||
        middle.find_first_not_of("0123456789-") != std::string::npos ||
        middle.find('-', dash + 1) != std::string::npos)
        return 0;
    return static_cast<pid_t>(std::stol(middle.substr(0, dash)));
}

bool ProcessRuns(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// A new file of a name no other file has, made with the permissions any new file gets.
int CreateTemporary(const std::filesystem::path& directory, std::filesystem::path& made) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate =
            directory / (kTemporaryPrefix + std::to_string(::getpid()) + "-" +
                         std::to_string(counter++) + kTemporarySuffix);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            if (fd >= 0)
                made = candidate;
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// The rename itself on the disk, so that a crash right after a commit keeps the new file.
void SyncDirectory(const std::filesystem::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Renames `from` to `to` only when `to` does not exist, in one step: two writers choosing the same
// new name cannot both have it. A file system without such a rename gets a hard link, which fails
// as well for a name that exists.
bool RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

} // namespace

std::string SystemErrorText(int error) {
    return std::strerror(error ? error : EIO);
}

std::filesystem::path FollowLinks(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    for (int i = 0; i < kMaxLinks; ++i) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, ec)))
            return current;
        const std::filesystem::path link = std::filesystem::read_symlink(current, ec);
        if (ec)
            return current;
        current = link.is_absolute() ? link : current.parent_path() / link;
    }
    return current;
}

bool IsTemporaryFileName(const std::string& name) {
    return TemporaryFilePid(name) > 0;
}

int RemoveStaleTemporaryFiles(const std::filesystem::path& directory,
                              std::chrono::system_clock::time_point now) {
    const auto oldest = std::chrono::duration_cast<std::chrono::seconds>(
                            (now - kStaleTemporaryAge).time_since_epoch())
                            .count();
    DIR* dir = ::opendir(directory.c_str());
    if (!dir)
        return 0;
    int removed = 0;
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t pid = TemporaryFilePid(entry->d_name);
        if (pid <= 0 || pid == self || ProcessRuns(pid))
            continue;
        // Only a plain file: a directory or a link of such a name is nothing this program made.
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        // A writer that this process cannot see may still be at work on a young file.
        if (info.st_mtim.tv_sec > oldest)
            continue;
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

AtomicFile::~AtomicFile() {
    Discard();
}

bool AtomicFile::Open(const std::filesystem::path& target, std::string& error) {
    Discard();
    m_final = FollowLinks(target);
    struct stat existing {};
    m_targetExisted = ::stat(m_final.c_str(), &existing) == 0;
    if (m_targetExisted && !S_ISREG(existing.st_mode)) {
        error = SystemErrorText(S_ISDIR(existing.st_mode) ? EISDIR : EINVAL);
        m_final.clear();
        return false;
    }
    // The rename would replace a file its owner protected from writing, where writing into it
    // would not: such a file is left alone.
    if (m_targetExisted && ::faccessat(AT_FDCWD, m_final.c_str(), W_OK, AT_EACCESS) != 0 &&
        errno == EACCES) {
        error = "Existing file " + target.string() + " is not writable";
        m_final.clear();
        return false;
    }
    const std::filesystem::path directory = DirectoryOf(m_final);
    RemoveStaleTemporaryFiles(directory);
    errno = 0;
    m_fd = CreateTemporary(directory, m_temporary);
    if (m_fd < 0) {
        error = SystemErrorText(errno);
        m_final.clear();
        return false;
    }
    if (m_targetExisted)
        ::fchmod(m_fd, existing.st_mode & 07777);
    m_synced = false;
    return true;
}

bool WriteAll(int fd, std::span<const std::uint8_t> bytes, std::string& error) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        errno = 0;
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = SystemErrorText(n < 0 ? errno : ENOSPC);
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

bool AtomicFile::Write(std::span<const std::uint8_t> bytes, std::string& error) {
    if (m_fd < 0) {
        error = SystemErrorText(EBADF);
        return false;
    }
    if (!WriteAll(m_fd, bytes, error))
        return false;
    m_synced = bytes.empty() && m_synced;
    return true;
}

bool AtomicFile::Sync(std::string& error) {
    if (m_fd < 0) {
        error = SystemErrorText(EBADF);
        return false;
    }
    if (m_synced)
        return true;
    if (::fsync(m_fd) != 0) {
        error = SystemErrorText(errno);
        return false;
    }
    m_synced = true;
    return true;
}

bool AtomicFile::Commit(std::string& error) {
    return Finish(true, error);
}

bool AtomicFile::CommitAsNewFile(std::string& error) {
    return Finish(false, error);
}

bool AtomicFile::Finish(bool replace, std::string& error) {
    if (m_fd < 0) {
        error = SystemErrorText(EBADF);
        return false;
    }
    // On the disk before it takes the target's place, so a crash leaves the old file or the new.
    if (!Sync(error)) {
        Discard();
        return false;
    }
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) {
        error = SystemErrorText(errno);
        Discard();
        return false;
    }
    if (replace ? ::rename(m_temporary.c_str(), m_final.c_str()) != 0
                : !RenameWithoutReplacing(m_temporary, m_final)) {
        error = SystemErrorText(errno);
        Discard();
        return false;
    }
    SyncDirectory(DirectoryOf(m_final));
    m_temporary.clear();
    return true;
}

void AtomicFile::Discard() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.empty()) {
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
    }
}

bool WriteFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                         std::string& error) {
    AtomicFile file;
    return file.Open(target, error) && file.Write(bytes, error) && file.Commit(error);
}

bool WriteNewFileAtomically(const std::filesystem::path& target,
                            std::span<const std::uint8_t> bytes, std::string& error) {
    AtomicFile file;
    return file.Open(target, error) && file.Write(bytes, error) && file.CommitAsNewFile(error);
}

} // namespace tessaloom
