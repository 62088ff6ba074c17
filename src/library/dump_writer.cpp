#include "library/dump_writer.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaloom::library {

// The new file is made by hand rather than with QSaveFile: its names are QStrings, which cannot
// hold a file name that is not UTF-8, and such names must keep their bytes.

namespace {

std::string SystemText(int error) {
    return std::strerror(error ? error : EIO);
}

// A device named as the target is written directly; a directory or a block device never is.
enum class TargetKind { Absent, Regular, Device, Refused };

TargetKind KindOf(const std::filesystem::path& path, int& refusal) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    switch (status.type()) {
    case std::filesystem::file_type::not_found:
        return TargetKind::Absent;
    case std::filesystem::file_type::regular:
        return TargetKind::Regular;
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::fifo:
    case std::filesystem::file_type::socket:
        return TargetKind::Device;
    case std::filesystem::file_type::directory:
        refusal = EISDIR;
        return TargetKind::Refused;
    default:
        // A block device (a whole disk) or a path whose type cannot be told.
        refusal = ec ? ec.value() : EINVAL;
        return TargetKind::Refused;
    }
}

// A new file of a name no other file has, made with the permissions any new file gets.
int CreateBeside(const std::filesystem::path& target, std::filesystem::path& made) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = target.native() + "." + std::to_string(::getpid()) +
                                                "-" + std::to_string(counter++) + ".part";
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            if (fd >= 0)
                made = candidate;
            return fd;
        }
    }
    return -1;
}

} // namespace

DumpWriter::DumpWriter() = default;

DumpWriter::~DumpWriter() {
    Discard();
}

bool DumpWriter::Open(const std::filesystem::path& path, std::string& error) {
    Discard();
    m_path = path;
    m_size = 0;
    int refusal = 0;
    const TargetKind kind = KindOf(path, refusal);
    m_targetExisted = kind != TargetKind::Absent;
    m_isDevice = kind == TargetKind::Device;
    switch (kind) {
    case TargetKind::Refused:
        error = SystemText(refusal);
        return false;
    case TargetKind::Device: {
        // Not blocking: a pipe without a reader fails at once instead of holding the window.
        errno = 0;
        m_fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (m_fd < 0) {
            error = SystemText(errno);
            return false;
        }
        const int flags = ::fcntl(m_fd, F_GETFL);
        if (flags >= 0)
            ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
        return true;
    }
    case TargetKind::Absent:
    case TargetKind::Regular:
        break;
    }

    // A symbolic link keeps pointing where it did: the file it names is the one replaced.
    std::error_code ec;
    m_final = kind == TargetKind::Regular ? std::filesystem::canonical(path, ec) : path;
    if (ec)
        m_final = path;
    // The rename would replace a file its owner protected from writing, which a bank save
    // refuses: so does a receive, with the same words, before anything is asked for.
    if (kind == TargetKind::Regular &&
        ::faccessat(AT_FDCWD, m_final.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
        error = WriteProtectedText(path);
        m_final.clear();
        return false;
    }
    errno = 0;
    m_fd = CreateBeside(m_final, m_temporary);
    if (m_fd < 0) {
        error = SystemText(errno);
        m_final.clear();
        return false;
    }
    // A replaced file keeps its permissions.
    struct stat existing {};
    if (kind == TargetKind::Regular && ::stat(m_final.c_str(), &existing) == 0)
        ::fchmod(m_fd, existing.st_mode & 07777);
    return true;
}

bool DumpWriter::Append(std::span<const protocol::Byte> bytes, std::string& error) {
    if (m_fd < 0) {
        error = SystemText(EBADF);
        return false;
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        errno = 0;
        const ssize_t n = ::write(m_fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = SystemText(n < 0 ? errno : ENOSPC);
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    m_size += bytes.size();
    m_synced = false;
    return true;
}

bool DumpWriter::Sync(std::string& error) {
    if (m_fd < 0) {
        error = SystemText(EBADF);
        return false;
    }
    // A device is written as the answers come and has nothing to put on a disk.
    if (m_temporary.empty() || m_synced)
        return true;
    if (::fsync(m_fd) != 0) {
        error = SystemText(errno);
        return false;
    }
    m_synced = true;
    return true;
}

bool DumpWriter::Commit(std::string& error) {
    if (m_fd < 0) {
        error = SystemText(EBADF);
        return false;
    }
    const int fd = m_fd;
    m_fd = -1;
    if (m_temporary.empty()) {
        if (::close(fd) != 0) {
            error = SystemText(errno);
            return false;
        }
        return true;
    }
    // On the disk before it takes the target's place, so a crash leaves the old file or the new.
    const bool synced = m_synced || ::fsync(fd) == 0;
    const int syncError = errno;
    const bool closed = ::close(fd) == 0;
    const int closeError = errno;
    if (!synced || !closed) {
        error = SystemText(!synced ? syncError : closeError);
        Discard();
        return false;
    }
    if (::rename(m_temporary.c_str(), m_final.c_str()) != 0) {
        error = SystemText(errno);
        Discard();
        return false;
    }
    m_temporary.clear();
    m_final.clear();
    return true;
}

void DumpWriter::Discard() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.empty()) {
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
    }
    m_final.clear();
}

bool DumpWriter::IsOpen() const {
    return m_fd >= 0;
}

std::string WriteProtectedText(const std::filesystem::path& path) {
    return "Existing file " + path.string() + " is not writable";
}

std::string NothingSavedText(const DumpWriter& file) {
    if (file.Path().empty())
        return "Nothing was saved.";
    if (file.IsDevice())
        return "What was written to " + file.Path().string() + " is not a whole dump.";
    return file.TargetExisted()
               ? "Nothing was saved: " + file.Path().string() + " is unchanged."
               : "Nothing was saved: " + file.Path().string() + " was not created.";
}

} // namespace tessaloom::library
