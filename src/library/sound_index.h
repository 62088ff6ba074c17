#pragma once

// The sounds of the library: which patches of which dump files share a sound (the 470 bytes
// after the name), whatever their names, files or slots. A small index remembers each file's
// size and time stamp, each patch's sound fingerprint and name, and the groups of patches that
// share a sound; a file whose size or time stamp differs is read again. The files stay the only
// truth: the index is a cache that can be deleted at any time and is rebuilt from them.

#include "protocol/sysex_layout.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaloom::library {

// The patches of one file, as the file reader gives them; `error` says why a file gave none.
struct FileBodies {
    bool read = false;
    std::string error;
    std::vector<protocol::PatchBody> bodies;
};
FileBodies ReadFileBodies(const std::filesystem::path& path);

// A 128-bit fingerprint of a sound. Two sounds that differ only within one aligned eight-byte
// word of their 470 bytes (a single changed parameter, say) never get the same fingerprint: each
// word goes through one step that is a one-to-one function of it, and so is everything after that
// step. Any other pair of different sounds meets with a chance of about 2^-128 (for the
// 1.3 million patches of 20,000 banks, about 10^-27 that any two of them do): far less likely
// than a damaged disk. So equal fingerprints are taken as equal sounds.
struct SoundKey {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    friend bool operator==(const SoundKey&, const SoundKey&) = default;
};
SoundKey SoundKeyOf(const protocol::PatchBody& body);

using PatchName = std::array<char, protocol::kPatchNameSize>;

struct IndexedFile {
    std::string name; // the file name in the directory, the system's bytes
    std::uint64_t size = 0;
    std::int64_t modified = 0; // time stamp in nanoseconds
    bool readable = true;
    std::string error;            // why a file could not be read (not kept in the index file)
    std::uint32_t firstPatch = 0; // its first patch among all the index's patches
    std::uint32_t patchCount = 0;
};

// A patch in the index: the file's position in Files() and the record in the file.
struct SoundPlace {
    std::uint32_t file = 0;
    std::uint32_t record = 0;
    friend bool operator==(const SoundPlace&, const SoundPlace&) = default;
};

// A place and the name the patch has there.
struct NamedPlace {
    SoundPlace place;
    PatchName name{};
    std::string Name() const { return {name.data(), name.size()}; } // 16 bytes, spaces kept
};

// Two or more patches that share a sound, in file and record order.
struct SoundGroup {
    SoundKey sound;
    std::vector<NamedPlace> patches;
    std::vector<SoundPlace> Places() const;
};

struct IndexUpdate {
    int filesRead = 0;   // files read because the index did not know them as they are
    int filesReused = 0; // files taken from the index
    bool indexLoaded = false;
    bool indexSaved = false;
};

// What the caller needs of the index. Groups: the duplicates alone; when no file has changed,
// only the index's small part (stamps and groups) is read. Lookup: besides, every patch's sound
// and name, so that PlacesOf answers for any sound (the sheet window).
enum class IndexUse { Groups, Lookup };

class SoundIndex {
public:
    // The index of `directory`'s dump files (in the file list's order): what `indexFile` holds
    // for files of the same size and time stamp, every other file read afresh. The index file is
    // replaced (whole, by a rename) when anything changed; one that is missing, damaged or for
    // another directory is simply rebuilt. An empty indexFile keeps nothing on disk.
    // `stop`, when it answers true, ends the reading early: the index holds the files read so
    // far and is not saved.
    static SoundIndex Build(const std::filesystem::path& directory,
                            const std::filesystem::path& indexFile, IndexUpdate* update = nullptr,
                            const std::function<bool()>& stop = {},
                            IndexUse use = IndexUse::Groups);

    const std::filesystem::path& Directory() const { return m_directory; }
    const std::vector<IndexedFile>& Files() const { return m_files; }

    // Every group of two or more patches sharing a sound, the groups in the order of their first
    // patch.
    const std::vector<SoundGroup>& Duplicates() const { return m_groups; }
    // The patches holding a sound, in file and record order. An index built for Lookup knows
    // every patch; one built for Groups only those in Duplicates().
    std::vector<NamedPlace> PlacesOf(const SoundKey& sound) const;

private:
    struct Reuse;
    // The steps of Build: which files the stored index knows as they are, the reading of the
    // others, and the groups.
    static bool FindKnownFiles(Reuse& reuse, const std::vector<std::string>& names, int directoryFd,
                               const std::function<bool()>& stop);
    bool ReadFiles(const Reuse& reuse, const std::vector<std::string>& names, int directoryFd,
                   const std::function<bool()>& stop, IndexUpdate& stats);
    void FindGroups(bool keepTable);
    SoundPlace PlaceOfPatch(std::uint32_t patch) const;
    bool Save(const std::filesystem::path& indexFile) const;

    std::filesystem::path m_directory;
    std::vector<IndexedFile> m_files;
    // Every patch's fingerprint and name, file by file (empty when only the groups were read).
    std::vector<SoundKey> m_keys;
    std::vector<PatchName> m_names;
    std::vector<SoundGroup> m_groups;
    // For Lookup: an open-addressed table of the first patch (+ 1) of each sound, and the group
    // of each first patch that has one.
    std::vector<std::uint64_t> m_table;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> m_groupOfFirst; // sorted by patch
};

// The index file of the program: beside tessaloom.ini.
inline constexpr const char* kSoundIndexFileName = "sounds.idx";

} // namespace tessaloom::library
