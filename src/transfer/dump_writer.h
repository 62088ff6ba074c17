#pragma once

// The file a receive writes. The answers go into the program's atomic writer (a new hidden file in
// the target's directory), which takes the target's place only once the whole dump is in: a
// receive that fails or is stopped leaves an existing file as it was and no new file behind. A
// target that is a device (a terminal, a pipe, /dev/null) cannot be replaced, so its bytes are
// written to it as they come.

#include "base/atomic_file.h"
#include "protocol/sysex_layout.h"

#include <filesystem>
#include <span>
#include <string>

namespace tessaloom::transfer {

class DumpWriter {
public:
    DumpWriter();
    ~DumpWriter(); // discards whatever was not committed
    DumpWriter(const DumpWriter&) = delete;
    DumpWriter& operator=(const DumpWriter&) = delete;

    // Starts the new file beside `path`. False, with the system's text in `error`, when it cannot
    // be made (a missing directory, no permission, a directory of that name), and with
    // WriteProtectedText when `path` is a file that may not be written.
    bool Open(const std::filesystem::path& path, std::string& error);
    // Appends the bytes and pushes them to the disk at once, so that a full disk shows at this
    // answer rather than at the end of the transfer.
    bool Append(std::span<const protocol::Byte> bytes, std::string& error);
    // Puts what was appended on the disk now, so that Commit() has only the rename left to do.
    // False, with the system's text, when the disk refuses it.
    bool Sync(std::string& error);
    // Puts the new file in the target's place. False, with the system's text, when that fails;
    // the target is then as it was.
    bool Commit(std::string& error);
    // Removes the new file; the target stays as it was.
    void Discard();

    bool IsOpen() const;
    // True when the target existed before the receive began.
    bool TargetExisted() const { return m_targetExisted; }
    // True when the target is a device, written as the answers come.
    bool IsDevice() const { return m_isDevice; }
    std::size_t Size() const { return m_size; }
    const std::filesystem::path& Path() const { return m_path; }

private:
    AtomicFile m_file;
    int m_deviceFd = -1; // the target itself, when it is a device
    std::filesystem::path m_path;
    std::size_t m_size = 0;
    bool m_targetExisted = false;
    bool m_isDevice = false;
};

// Why an existing file that may not be written is not replaced; the words of a bank save's
// refusal.
std::string WriteProtectedText(const std::filesystem::path& path);

// The line a failed receive's message ends with.
std::string NothingSavedText(const DumpWriter& file);

} // namespace tessaloom::transfer
