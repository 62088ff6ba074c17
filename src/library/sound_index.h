#pragma once

// The sounds of the library: which patches of which dump files share a sound (the 470 bytes
// after the name), whatever their names, files or slots. A small index remembers each file's
// names and sound fingerprints with the file's size and time stamp; a file whose size or time
// stamp differs is read again. The files stay the only truth: the index is a cache that can be
// deleted at any time and is rebuilt from them.

#include "protocol/sysex_layout.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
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

// A 128-bit fingerprint of a sound: two patches with equal fingerprints are taken to hold the same
// sound (a chance collision is far less likely than a damaged disk).
struct SoundKey {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    friend bool operator==(const SoundKey&, const SoundKey&) = default;
};
SoundKey SoundKeyOf(const protocol::PatchBody& body);

struct IndexedPatch {
    std::array<char, protocol::kPatchNameSize> name{};
    SoundKey sound;
    std::string Name() const { return {name.data(), name.size()}; }
};

struct IndexedFile {
    std::string name; // the file name in the directory, the system's bytes
    std::uint64_t size = 0;
    std::int64_t modified = 0; // time stamp in nanoseconds
    bool readable = true;
    std::string error; // why a file could not be read (not kept in the index file)
    std::vector<IndexedPatch> patches;
};

// A patch in the index: the file's position in Files() and the record in the file.
struct SoundPlace {
    std::uint32_t file = 0;
    std::uint32_t record = 0;
    friend bool operator==(const SoundPlace&, const SoundPlace&) = default;
};

struct IndexUpdate {
    int filesRead = 0;   // files read because the index did not know them as they are
    int filesReused = 0; // files taken from the index
    bool indexLoaded = false;
    bool indexSaved = false;
};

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
                            const std::function<bool()>& stop = {});

    const std::filesystem::path& Directory() const { return m_directory; }
    const std::vector<IndexedFile>& Files() const { return m_files; }

    // Every group of two or more patches sharing a sound, each group in file and record order,
    // the groups in the order of their first patch. Kept in the index file: when no file has
    // changed they are read, not worked out again.
    const std::vector<std::vector<SoundPlace>>& Duplicates() const { return m_groups; }
    // Makes PlacesOf ready: a table of every patch by its sound.
    void PrepareLookup();
    // The patches holding a sound, in file and record order; PrepareLookup first.
    std::vector<SoundPlace> PlacesOf(const SoundKey& sound) const;

private:
    bool Load(const std::filesystem::path& indexFile);
    bool Save(const std::filesystem::path& indexFile) const;
    std::vector<std::vector<SoundPlace>> FindGroups() const;

    std::filesystem::path m_directory;
    std::vector<IndexedFile> m_files;
    // Every patch's place and fingerprint in file order, and their positions bucketed by the
    // fingerprint's top bits (one pass, no sort: the fingerprints are evenly spread).
    std::vector<SoundPlace> m_places;
    std::vector<SoundKey> m_keys;
    std::vector<std::uint32_t> m_bucketStart;
    std::vector<std::uint32_t> m_byBucket;
    int m_bucketBits = 0;
    bool m_lookupReady = false;
    std::vector<std::vector<SoundPlace>> m_groups;
};

// The index file of the program: beside tessaloom.ini.
inline constexpr const char* kSoundIndexFileName = "sounds.idx";

} // namespace tessaloom::library
