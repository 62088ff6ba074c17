#pragma once

// The program's one way of writing a file: every file it writes (a received dump, a bank,
// custom.dat, the settings) is written whole or not at all. The bytes go to a new hidden file in
// the target's directory, which is put on the disk and only then renamed over the target; any
// failure removes it, so the target stays as it was and nothing is left beside it.
//
// The new file's name is short (".tessaloom-PID-N.tmp"), so it fits beside a target whose own name
// takes all 255 bytes a name may have. A target that is a symbolic link keeps pointing where it
// did: the file it names is the one replaced. A replaced file keeps its permissions.
//
// A process that is killed while writing cannot remove its new file; the next writer in that
// directory does (RemoveStaleTemporaryFiles): the PID in the name tells whether its writer still
// runs.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace tessaloom {

class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile(); // discards whatever was not committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Starts the new file for `target`, after removing stale temporary files of the program in
    // that directory. False, with the system's text in `error`, when it cannot be made (a missing
    // or read-only directory, a directory or a device of that name), or with "Existing file
    // TARGET is not writable" when the target is a file its owner protected from writing.
    bool Open(const std::filesystem::path& target, std::string& error);
    // Appends every byte (a write that stops short is asked for the rest); false with the
    // system's text when the disk refuses one (a full disk).
    bool Write(std::span<const std::uint8_t> bytes, std::string& error);
    // Puts what was written on the disk now, so that Commit() has only the rename left to do.
    bool Sync(std::string& error);
    // Syncs (unless nothing was written since the last Sync) and renames the new file over the
    // target. False with the system's text when that fails; the new file is then gone and the
    // target as it was.
    bool Commit(std::string& error);
    // Removes the new file; the target stays as it was.
    void Discard();

    bool IsOpen() const { return m_fd >= 0; }
    // True when the target existed when Open() was called.
    bool TargetExisted() const { return m_targetExisted; }
    // Where the file goes: the target with its symbolic links followed.
    const std::filesystem::path& FinalPath() const { return m_final; }

private:
    int m_fd = -1;
    std::filesystem::path m_final;
    std::filesystem::path m_temporary;
    bool m_synced = true;
    bool m_targetExisted = false;
};

// Writes `bytes` to `target` whole or not at all; false with the system's text in `error`.
bool WriteFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                         std::string& error);

// Removes the program's temporary files in `directory` whose writing process no longer runs.
// Returns how many were removed.
int RemoveStaleTemporaryFiles(const std::filesystem::path& directory);

// True for a name the program gives its temporary files.
bool IsTemporaryFileName(const std::string& name);

// `path` with its symbolic links followed as far as they lead, even to a file that does not exist
// (yet); at most 40 links, as the system follows.
std::filesystem::path FollowLinks(const std::filesystem::path& path);

// The system's text of an errno value (EIO's for 0).
std::string SystemErrorText(int error);

// Writes all of `bytes` to the open descriptor `fd`, again after an interrupted call. False with
// the system's text (a full disk for a write that takes nothing) when it cannot.
bool WriteAll(int fd, std::span<const std::uint8_t> bytes, std::string& error);

} // namespace tessaloom
