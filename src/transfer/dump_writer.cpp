#include "transfer/dump_writer.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace tessaloom::transfer {

namespace {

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
        error = SystemErrorText(refusal);
        return false;
    case TargetKind::Device: {
        // Not blocking: a pipe without a reader fails at once instead of holding the window.
        errno = 0;
        m_deviceFd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (m_deviceFd < 0) {
            error = SystemErrorText(errno);
            return false;
        }
        const int flags = ::fcntl(m_deviceFd, F_GETFL);
        if (flags >= 0)
            ::fcntl(m_deviceFd, F_SETFL, flags & ~O_NONBLOCK);
        return true;
    }
    case TargetKind::Absent:
    case TargetKind::Regular:
        break;
    }
    // The rename would replace a file its owner protected from writing, which a bank save
    // refuses: so does a receive, with the same words, before anything is asked for.
    if (kind == TargetKind::Regular &&
        ::faccessat(AT_FDCWD, FollowLinks(path).c_str(), W_OK, AT_EACCESS) != 0 &&
        errno == EACCES) {
        error = WriteProtectedText(path);
        return false;
    }
    return m_file.Open(path, error);
}

bool DumpWriter::Append(std::span<const protocol::Byte> bytes, std::string& error) {
    if (m_deviceFd < 0) {
        if (!m_file.Write(bytes, error))
            return false;
        m_size += bytes.size();
        return true;
    }
    if (!WriteAll(m_deviceFd, bytes, error))
        return false;
    m_size += bytes.size();
    return true;
}

bool DumpWriter::Sync(std::string& error) {
    // A device is written as the answers come and has nothing to put on a disk.
    if (m_deviceFd >= 0)
        return true;
    return m_file.Sync(error);
}

bool DumpWriter::Commit(std::string& error) {
    if (m_deviceFd < 0)
        return m_file.Commit(error);
    const int fd = std::exchange(m_deviceFd, -1);
    if (::close(fd) != 0) {
        error = SystemErrorText(errno);
        return false;
    }
    return true;
}

void DumpWriter::Discard() {
    if (m_deviceFd >= 0) {
        ::close(m_deviceFd);
        m_deviceFd = -1;
    }
    m_file.Discard();
}

bool DumpWriter::IsOpen() const {
    return m_deviceFd >= 0 || m_file.IsOpen();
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

} // namespace tessaloom::transfer
