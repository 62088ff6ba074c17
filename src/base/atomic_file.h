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
// directory does (RemoveStaleTemporaryFiles). The PID in the name alone cannot tell that its writer
// has gone: a writer in another PID namespace (a container, a Flatpak, another machine sharing the
// folder) has a PID this process cannot see. So a file is removed only when no process of its PID
// runs here and it has not changed for an hour, far longer than any write of the program takes.

#include <chrono>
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
    // As Commit, but only when no file of the target's name exists: an existing one is left as it
    // is, and the error is the system's "File exists".
    bool CommitAsNewFile(std::string& error);
    // Removes the new file; the target stays as it was.
    void Discard();

    bool IsOpen() const { return m_fd >= 0; }
    // True when the target existed when Open() was called.
    bool TargetExisted() const { return m_targetExisted; }
    // Where the file goes: the target with its symbolic links followed.
    const std::filesystem::path& FinalPath() const { return m_final; }

private:
    bool Finish(bool replace, std::string& error);

    int m_fd = -1;
    std::filesystem::path m_final;
    std::filesystem::path m_temporary;
    bool m_synced = true;
    bool m_targetExisted = false;
};

// Writes `bytes` to `target` whole or not at all; false with the system's text in `error`.
bool WriteFileAtomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                         std::string& error);

// As WriteFileAtomically, for a target that must not exist yet: false with "File exists" when it
// does, and the file of that name stays as it was.
bool WriteNewFileAtomically(const std::filesystem::path& target,
                            std::span<const std::uint8_t> bytes, std::string& error);

// How long a temporary file of a process that does not run here is left alone.
inline constexpr std::chrono::seconds kStaleTemporaryAge{3600};

// Removes the program's temporary files in `directory` whose writing process does not run here
// and which were last changed more than kStaleTemporaryAge before `now`. Returns how many were
// removed.
int RemoveStaleTemporaryFiles(
    const std::filesystem::path& directory,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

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
