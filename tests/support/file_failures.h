#pragma once

// Making file writes fail on purpose, for the tests of what a failed save leaves behind.

#include <filesystem>

namespace tessaloom::test {

// While it lives, `directory` cannot be written to: its write permissions are removed and, since
// the tests may run as root, the calling thread gives up its power to override file permissions.
class ReadOnlyDirectory {
public:
    explicit ReadOnlyDirectory(std::filesystem::path directory);
    ~ReadOnlyDirectory();
    ReadOnlyDirectory(const ReadOnlyDirectory&) = delete;
    ReadOnlyDirectory& operator=(const ReadOnlyDirectory&) = delete;

private:
    std::filesystem::path m_directory;
    bool m_droppedOverride = false;
};

// While it lives, the calling thread obeys file permissions as any user does, also when the tests
// run as root: a file without write permission cannot be written.
class FilePermissionsHold {
public:
    FilePermissionsHold();
    ~FilePermissionsHold();
    FilePermissionsHold(const FilePermissionsHold&) = delete;
    FilePermissionsHold& operator=(const FilePermissionsHold&) = delete;

private:
    bool m_droppedOverride = false;
};

// While it lives, no file of the process can grow beyond `bytes`: a write past it fails with
// "File too large", as a full disk makes a write fail part-way through.
class FileSizeLimit {
public:
    explicit FileSizeLimit(long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    long m_oldSoftLimit = 0;
    bool m_oldLimitInfinite = true;
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace tessaloom::test
