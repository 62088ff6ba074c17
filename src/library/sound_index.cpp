#include "library/sound_index.h"

#include "base/atomic_file.h"
#include "base/descriptor.h"
#include "library/dump_files.h"
#include "protocol/patch_file_reader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaloom::library {

namespace {

using protocol::Byte;
using protocol::kPatchBodySize;
using protocol::kPatchNameSize;
using protocol::PatchBody;

// The index file: a fixed preamble, the small part (the directory, each file's name and stamps,
// the groups) and the large part (every patch's fingerprint, then every patch's name), each part
// with its own checksum, so that a run in which no file changed reads the small part only. The
// last character counts the ways of reading the files: an index of version 3 missed the patches
// of MIDI files and of files by address, and is built again.
constexpr char kMagic[8] = {'T', 'L', 'S', 'N', 'D', 'I', 'X', '4'};
struct Preamble {
    char magic[8];
    std::uint64_t headSize;
    std::uint64_t headSum;
    std::uint64_t bulkSize;
    std::uint64_t bulkSum;
};
// No real library comes near these; a larger count in an index file means the file is damaged.
constexpr std::uint32_t kMaxIndexedFiles = 10'000'000;
constexpr std::uint32_t kMaxIndexedPatches = 1'000'000;
constexpr std::uint64_t kMaxIndexedPatchesInAll = 1ULL << 31;
constexpr std::uint32_t kMaxNameBytes = 4096;

constexpr std::uint64_t kP1 = 0x9e3779b185ebca87ULL;
constexpr std::uint64_t kP2 = 0xc2b2ae3d27d4eb4fULL;
constexpr std::uint64_t kP3 = 0x165667b19e3779f9ULL;
constexpr std::uint64_t kP4 = 0x85ebca77c2b2ae63ULL;

std::uint64_t Mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

std::uint64_t Word(const Byte* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// One step of a lane: for a given lane, a one-to-one function of the word (an exclusive or, a
// multiplication by an odd number and a rotation are each one-to-one).
std::uint64_t Round(std::uint64_t lane, std::uint64_t word) {
    return std::rotl((lane ^ word) * kP1, 31);
}

// Eight independent lanes, eight bytes a step, so that the processor works on eight words at
// once; the last bytes, padded with zeros, are a word of their own. The first half sums the
// lanes, each mixed fully and rotated (one-to-one in each lane), then mixes again; the second
// half combines the lanes otherwise.
SoundKey Fingerprint(const Byte* data, std::size_t size, std::uint64_t seed) {
    // Eight named lanes rather than an array: the compiler keeps them in registers.
    std::uint64_t l0 = seed + kP2, l1 = seed + 2 * kP2, l2 = seed + 3 * kP2, l3 = seed + 4 * kP2;
    std::uint64_t l4 = seed + 5 * kP2, l5 = seed + 6 * kP2, l6 = seed + 7 * kP2,
                  l7 = seed + 8 * kP2;
    std::size_t at = 0;
    for (; at + 64 <= size; at += 64) {
        const Byte* p = data + at;
        l0 = Round(l0, Word(p));
        l1 = Round(l1, Word(p + 8));
        l2 = Round(l2, Word(p + 16));
        l3 = Round(l3, Word(p + 24));
        l4 = Round(l4, Word(p + 32));
        l5 = Round(l5, Word(p + 40));
        l6 = Round(l6, Word(p + 48));
        l7 = Round(l7, Word(p + 56));
    }
    std::uint64_t* const lanes[8] = {&l0, &l1, &l2, &l3, &l4, &l5, &l6, &l7};
    for (int k = 0; at + 8 <= size; at += 8, ++k)
        *lanes[k] = Round(*lanes[k], Word(data + at));
    if (at < size) {
        std::uint64_t tail = 0;
        std::memcpy(&tail, data + at, size - at);
        l7 = Round(l7, tail ^ 0xff);
    }
    std::uint64_t sum = size;
    std::uint64_t other = seed;
    for (int k = 0; k < 8; ++k) {
        const std::uint64_t mixed = Mix(*lanes[k] + kP3);
        sum += std::rotl(mixed, 7 * k + 1);
        other = (other ^ mixed) * kP4 + *lanes[k];
    }
    const std::uint64_t a = Mix(sum);
    return {a, Mix(other ^ a)};
}

std::uint64_t Checksum(const void* data, std::size_t size) {
    return Fingerprint(static_cast<const Byte*>(data), size, 0x51afd7ed558ccd1fULL ^ size).a;
}

struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp StampOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

bool ReadAt(int fd, void* out, std::size_t size, std::uint64_t offset) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, static_cast<char*>(out) + got, size - got,
                                  static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads the library's files one after another into one buffer that grows to the largest: no
// allocation per file, and the file's stamp from the open file itself. The same rules as the
// file reader's: regular files only, none above its size limit, read to the end whatever the
// size said. On any failure the caller asks the file reader, which says why.
class LibraryFileReader {
public:
    // False when the file could not be read here.
    bool Read(int directoryFd, const char* name, FileStamp& stamp) {
        const Descriptor fd(
            ::openat(directoryFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st {};
        if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<std::uintmax_t>(st.st_size) > protocol::kMaxDumpFileSize)
            return false;
        stamp = StampOf(st);
        // The size the stamp was taken with: a file that grows meanwhile gets a newer stamp and
        // is read again next time. A file that shrank ends early.
        const std::size_t size = static_cast<std::size_t>(st.st_size);
        Reserve(std::max<std::size_t>(size, 1));
        m_size = 0;
        while (m_size < size) {
            const ssize_t n = ::read(fd.Get(), m_buffer.get() + m_size, size - m_size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                break;
            m_size += static_cast<std::size_t>(n);
        }
        return true;
    }
    std::span<const Byte> Bytes() const { return {m_buffer.get(), m_size}; }

private:
    void Reserve(std::size_t size) {
        if (size <= m_capacity)
            return;
        auto bigger = std::make_unique_for_overwrite<Byte[]>(size);
        if (m_size != 0) // the first buffer is none at all
            std::memcpy(bigger.get(), m_buffer.get(), m_size);
        m_buffer = std::move(bigger);
        m_capacity = size;
    }

    std::unique_ptr<Byte[]> m_buffer;
    std::size_t m_capacity = 0;
    std::size_t m_size = 0;
};

class Parser {
public:
    explicit Parser(std::span<const char> data) : m_data(data) {}
    bool Take(void* out, std::size_t n) {
        if (m_data.size() - m_pos < n)
            return false;
        std::memcpy(out, m_data.data() + m_pos, n);
        m_pos += n;
        return true;
    }
    template <typename T> bool Take(T& value) { return Take(&value, sizeof value); }
    bool TakeString(std::string& text) {
        std::uint32_t length = 0;
        if (!Take(length) || length > kMaxNameBytes || m_data.size() - m_pos < length)
            return false;
        text.assign(m_data.data() + m_pos, length);
        m_pos += length;
        return true;
    }
    std::size_t Left() const { return m_data.size() - m_pos; }

private:
    std::span<const char> m_data;
    std::size_t m_pos = 0;
};

template <typename T> void Put(std::string& out, const T& value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void PutString(std::string& out, const std::string& text) {
    Put(out, static_cast<std::uint32_t>(text.size()));
    out += text;
}

// An index file as found on disk: its small part read and checked at once, its large part only
// when asked for, from the same open file.
class StoredIndex {
public:
    bool Open(const std::filesystem::path& indexFile) {
        m_fd = std::make_unique<Descriptor>(::open(indexFile.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (m_fd->Get() < 0 || ::fstat(m_fd->Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            !ReadAt(m_fd->Get(), &m_preamble, sizeof m_preamble, 0) ||
            std::memcmp(m_preamble.magic, kMagic, sizeof kMagic) != 0 ||
            m_preamble.headSize > static_cast<std::uint64_t>(st.st_size) ||
            m_preamble.bulkSize > static_cast<std::uint64_t>(st.st_size) ||
            sizeof m_preamble + m_preamble.headSize + m_preamble.bulkSize !=
                static_cast<std::uint64_t>(st.st_size))
            return false;
        std::string head(m_preamble.headSize, '\0');
        // The last eight bytes of each part check it: a damaged index is rebuilt, never believed.
        if (!ReadAt(m_fd->Get(), head.data(), head.size(), sizeof m_preamble) ||
            Checksum(head.data(), head.size()) != m_preamble.headSum)
            return false;
        return ParseHead(head);
    }

    // Every patch's fingerprint and name; false when the large part is damaged.
    bool ReadBulk(std::vector<SoundKey>& keys, std::vector<PatchName>& names) {
        const std::uint64_t count = m_preamble.bulkSize / (sizeof(SoundKey) + sizeof(PatchName));
        keys.resize(count);
        names.resize(count);
        const std::uint64_t keyBytes = count * sizeof(SoundKey);
        return ReadAt(m_fd->Get(), keys.data(), keyBytes,
                      sizeof m_preamble + m_preamble.headSize) &&
               ReadAt(m_fd->Get(), names.data(), count * sizeof(PatchName),
                      sizeof m_preamble + m_preamble.headSize + keyBytes) &&
               (Checksum(keys.data(), keyBytes) ^
                std::rotl(Checksum(names.data(), count * sizeof(PatchName)), 1)) ==
                   m_preamble.bulkSum;
    }

    std::string directory;
    std::vector<IndexedFile> files;
    std::vector<SoundGroup> groups;

private:
    bool ParseHead(const std::string& head) {
        Parser parser(head);
        std::uint32_t fileCount = 0;
        if (!parser.TakeString(directory) || !parser.Take(fileCount) ||
            fileCount > kMaxIndexedFiles)
            return false;
        files.resize(fileCount);
        std::uint64_t patches = 0;
        for (IndexedFile& file : files) {
            std::uint8_t readable = 0;
            if (!parser.TakeString(file.name) || !parser.Take(file.size) ||
                !parser.Take(file.modified) || !parser.Take(readable) ||
                !parser.Take(file.patchCount) || file.patchCount > kMaxIndexedPatches)
                return false;
            file.readable = readable != 0;
            file.firstPatch = static_cast<std::uint32_t>(patches);
            patches += file.patchCount;
            if (patches > kMaxIndexedPatchesInAll)
                return false;
        }
        if (patches * (sizeof(SoundKey) + sizeof(PatchName)) != m_preamble.bulkSize)
            return false;
        std::uint32_t groupCount = 0;
        if (!parser.Take(groupCount) || groupCount > patches / 2)
            return false;
        groups.resize(groupCount);
        for (SoundGroup& group : groups) {
            std::uint32_t count = 0;
            if (!parser.Take(group.sound) || !parser.Take(count) || count < 2 ||
                parser.Left() / (sizeof(SoundPlace) + sizeof(PatchName)) < count)
                return false;
            group.patches.resize(count);
            for (NamedPlace& patch : group.patches)
                if (!parser.Take(patch.place) || !parser.Take(patch.name) ||
                    patch.place.file >= files.size() ||
                    patch.place.record >= files[patch.place.file].patchCount)
                    return false;
        }
        return parser.Left() == 0;
    }

    std::unique_ptr<Descriptor> m_fd;
    Preamble m_preamble{};
};

} // namespace

FileBodies ReadFileBodies(const std::filesystem::path& path) {
    FileBodies result;
    const protocol::FileImage image = protocol::ReadFileImage(path);
    if (!image.opened) {
        result.error = image.error;
        return result;
    }
    result.read = true;
    protocol::PatchFileScanner scanner;
    protocol::ForEachListedBody(image.bytes, scanner,
                                [&](const PatchBody& body) { result.bodies.push_back(body); });
    return result;
}

SoundKey SoundKeyOf(const PatchBody& body) {
    return Fingerprint(body.data() + kPatchNameSize, kPatchBodySize - kPatchNameSize,
                       0x6a09e667f3bcc909ULL);
}

std::vector<SoundPlace> SoundGroup::Places() const {
    std::vector<SoundPlace> places;
    for (const NamedPlace& patch : patches)
        places.push_back(patch.place);
    return places;
}

// The stored index and what it gives for the files of the directory now.
struct SoundIndex::Reuse {
    StoredIndex old;
    bool loaded = false;
    // For each file of the directory, its position in the stored index when that knows it as it
    // is (same name, size and time stamp); -1 otherwise.
    std::vector<std::int64_t> known;
    // The stored index's fingerprints and names, once read.
    std::vector<SoundKey> keys;
    std::vector<PatchName> names;
};

bool SoundIndex::FindKnownFiles(Reuse& reuse, const std::vector<std::string>& names,
                                int directoryFd, const std::function<bool()>& stop) {
    reuse.known.assign(names.size(), -1);
    if (!reuse.loaded)
        return true;
    const std::vector<IndexedFile>& old = reuse.old.files;
    // The same names in the same order, as a rule; otherwise each name is looked up.
    const bool sameNames =
        old.size() == names.size() &&
        std::equal(names.begin(), names.end(), old.begin(),
                   [](const std::string& n, const IndexedFile& f) { return n == f.name; });
    std::unordered_map<std::string_view, std::size_t> byName;
    if (!sameNames) {
        byName.reserve(old.size());
        for (std::size_t j = 0; j < old.size(); ++j)
            byName.emplace(old[j].name, j);
    }
    // One stat a file, no reading: nearly all the work of a run in which nothing changed.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (stop && stop())
            return false;
        std::size_t j = i;
        if (!sameNames) {
            const auto it = byName.find(names[i]);
            if (it == byName.end())
                continue;
            j = it->second;
        }
        struct stat st {};
        if (old[j].readable && ::fstatat(directoryFd, names[i].c_str(), &st, 0) == 0 &&
            S_ISREG(st.st_mode) && StampOf(st) == FileStamp{old[j].size, old[j].modified})
            reuse.known[i] = static_cast<std::int64_t>(j);
    }
    return true;
}

bool SoundIndex::ReadFiles(const Reuse& reuse, const std::vector<std::string>& names,
                           int directoryFd, const std::function<bool()>& stop, IndexUpdate& stats) {
    m_files.reserve(names.size());
    m_keys.reserve(names.size() * protocol::kBankSlots);
    m_names.reserve(names.size() * protocol::kBankSlots);
    LibraryFileReader reader;
    protocol::PatchFileScanner scanner;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (stop && stop())
            return false;
        IndexedFile& file = m_files.emplace_back();
        const auto firstPatch = static_cast<std::uint32_t>(m_keys.size());
        if (reuse.known[i] >= 0) {
            ++stats.filesReused;
            const IndexedFile& before = reuse.old.files[static_cast<std::size_t>(reuse.known[i])];
            file = before;
            file.firstPatch = firstPatch;
            m_keys.insert(m_keys.end(), reuse.keys.begin() + before.firstPatch,
                          reuse.keys.begin() + before.firstPatch + before.patchCount);
            m_names.insert(m_names.end(), reuse.names.begin() + before.firstPatch,
                           reuse.names.begin() + before.firstPatch + before.patchCount);
            continue;
        }
        ++stats.filesRead;
        file.name = names[i];
        file.firstPatch = firstPatch;
        // The stamp is taken from the open file before its reading: a file changed meanwhile has
        // a newer one, and is read again next time.
        FileStamp stamp;
        if (directoryFd >= 0 && reader.Read(directoryFd, names[i].c_str(), stamp)) {
            file.size = stamp.size;
            file.modified = stamp.modified;
            protocol::ForEachListedBody(reader.Bytes(), scanner, [&](const PatchBody& body) {
                std::memcpy(m_names.emplace_back().data(), body.data(), kPatchNameSize);
                m_keys.push_back(SoundKeyOf(body));
            });
            file.patchCount = static_cast<std::uint32_t>(m_keys.size() - firstPatch);
            continue;
        }
        // The file reader says why (or, if the file has just become readable, reads it).
        const protocol::FileImage image = protocol::ReadFileImage(m_directory / names[i]);
        file.readable = false;
        file.error = image.opened ? "it changed while being read" : image.error;
    }
    return true;
}

SoundIndex SoundIndex::Build(const std::filesystem::path& directory,
                             const std::filesystem::path& indexFile, IndexUpdate* update,
                             const std::function<bool()>& stop, IndexUse use) {
    IndexUpdate local;
    IndexUpdate& stats = update ? *update : local;
    stats = {};

    Reuse reuse;
    if (!indexFile.empty())
        reuse.loaded = reuse.old.Open(indexFile) && reuse.old.directory == directory.string();
    stats.indexLoaded = reuse.loaded;

    SoundIndex index;
    index.m_directory = directory;
    const std::vector<std::string> names = ListDumpFiles(directory);
    const Descriptor directoryFd(
        ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));

    const bool looked = FindKnownFiles(reuse, names, directoryFd.Get(), stop);
    bool unchanged = reuse.loaded && looked && reuse.old.files.size() == names.size();
    for (std::size_t i = 0; i < names.size() && unchanged; ++i)
        unchanged = reuse.known[i] == static_cast<std::int64_t>(i);

    // Nothing changed, and only the groups are asked for: the index's small part is the answer.
    if (unchanged && use == IndexUse::Groups) {
        stats.filesReused = static_cast<int>(names.size());
        index.m_files = std::move(reuse.old.files);
        index.m_groups = std::move(reuse.old.groups);
        return index;
    }
    const bool anyKnown =
        std::any_of(reuse.known.begin(), reuse.known.end(), [](auto j) { return j >= 0; });
    if (anyKnown && !reuse.old.ReadBulk(reuse.keys, reuse.names)) {
        // The large part is damaged: every file is read again.
        std::fill(reuse.known.begin(), reuse.known.end(), -1);
        unchanged = false;
    }
    if (unchanged) {
        stats.filesReused = static_cast<int>(names.size());
        index.m_files = std::move(reuse.old.files);
        index.m_keys = std::move(reuse.keys);
        index.m_names = std::move(reuse.names);
        index.m_groups = std::move(reuse.old.groups);
        index.FindGroups(true);
        return index;
    }

    const bool whole = looked && index.ReadFiles(reuse, names, directoryFd.Get(), stop, stats);
    index.FindGroups(use == IndexUse::Lookup);
    if (whole && !indexFile.empty())
        stats.indexSaved = index.Save(indexFile);
    return index;
}

SoundPlace SoundIndex::PlaceOfPatch(std::uint32_t patch) const {
    // The last file that starts at or before the patch and holds it.
    const auto it = std::upper_bound(
        m_files.begin(), m_files.end(), patch,
        [](std::uint32_t p, const IndexedFile& file) { return p < file.firstPatch; });
    auto file = it - 1;
    while (file->patchCount == 0 || patch >= file->firstPatch + file->patchCount)
        --file;
    return {static_cast<std::uint32_t>(file - m_files.begin()), patch - file->firstPatch};
}

void SoundIndex::FindGroups(bool keepTable) {
    // One pass in patch order over an open-addressed table of the first patch of each sound: a
    // patch whose sound is there joins that patch's group. About two slots per patch; each slot
    // holds the patch (+ 1) and 32 other bits of its fingerprint, so that a slot taken by
    // another sound is passed over without looking the patch up. The slots of the patches a few
    // places ahead are fetched early, since nearly every slot looked at is far from the last.
    const std::size_t n = m_keys.size();
    const std::size_t slots = std::bit_ceil(std::max<std::size_t>(16, n + n / 2 + 1));
    const std::size_t mask = slots - 1;
    std::vector<std::uint64_t> table(slots, 0);
    std::vector<std::vector<std::uint32_t>> members;
    std::unordered_map<std::uint32_t, std::uint32_t> groupOfFirst;
    constexpr std::size_t kAhead = 8;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (i + kAhead < n)
            __builtin_prefetch(&table[m_keys[i + kAhead].a & mask], 1);
        const SoundKey& key = m_keys[i];
        const std::uint64_t tag = key.b & 0xffffffff00000000ULL;
        for (std::size_t slot = key.a & mask;; slot = (slot + 1) & mask) {
            const std::uint64_t entry = table[slot];
            if (entry == 0) {
                table[slot] = tag | (i + 1);
                break;
            }
            const std::uint32_t first = static_cast<std::uint32_t>(entry) - 1;
            if ((entry & 0xffffffff00000000ULL) == tag && m_keys[first] == key) {
                const auto [it, added] =
                    groupOfFirst.try_emplace(first, static_cast<std::uint32_t>(members.size()));
                if (added)
                    members.push_back({first});
                members[it->second].push_back(i);
                break;
            }
        }
    }
    // In the order of their first patch.
    std::vector<std::uint32_t> order(members.size());
    for (std::uint32_t g = 0; g < order.size(); ++g)
        order[g] = g;
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t x, std::uint32_t y) { return members[x][0] < members[y][0]; });
    m_groups.clear();
    m_groups.reserve(members.size());
    m_groupOfFirst.clear();
    for (const std::uint32_t g : order) {
        SoundGroup& group = m_groups.emplace_back();
        group.sound = m_keys[members[g][0]];
        for (const std::uint32_t patch : members[g])
            group.patches.push_back({PlaceOfPatch(patch), m_names[patch]});
        if (keepTable)
            m_groupOfFirst.emplace_back(members[g][0],
                                        static_cast<std::uint32_t>(m_groups.size() - 1));
    }
    if (keepTable)
        m_table = std::move(table);
}

std::vector<NamedPlace> SoundIndex::PlacesOf(const SoundKey& sound) const {
    if (m_table.empty()) {
        for (const SoundGroup& group : m_groups)
            if (group.sound == sound)
                return group.patches;
        return {};
    }
    const std::size_t mask = m_table.size() - 1;
    for (std::size_t slot = sound.a & mask;; slot = (slot + 1) & mask) {
        const std::uint64_t entry = m_table[slot];
        if (entry == 0)
            return {};
        const std::uint32_t patch = static_cast<std::uint32_t>(entry) - 1;
        if (m_keys[patch] != sound)
            continue;
        const auto it = std::lower_bound(m_groupOfFirst.begin(), m_groupOfFirst.end(),
                                         std::pair<std::uint32_t, std::uint32_t>{patch, 0});
        if (it != m_groupOfFirst.end() && it->first == patch)
            return m_groups[it->second].patches;
        return {{PlaceOfPatch(patch), m_names[patch]}};
    }
}

bool SoundIndex::Save(const std::filesystem::path& indexFile) const {
    std::string head;
    PutString(head, m_directory.string());
    Put(head, static_cast<std::uint32_t>(m_files.size()));
    for (const IndexedFile& file : m_files) {
        PutString(head, file.name);
        Put(head, file.size);
        // An unreadable file is read again next time: it may have become readable.
        Put(head, file.readable ? file.modified : std::int64_t{-1});
        Put(head, static_cast<std::uint8_t>(file.readable));
        Put(head, file.patchCount);
    }
    Put(head, static_cast<std::uint32_t>(m_groups.size()));
    for (const SoundGroup& group : m_groups) {
        Put(head, group.sound);
        Put(head, static_cast<std::uint32_t>(group.patches.size()));
        for (const NamedPlace& patch : group.patches) {
            Put(head, patch.place);
            Put(head, patch.name);
        }
    }
    const std::size_t keyBytes = m_keys.size() * sizeof(SoundKey);
    const std::size_t nameBytes = m_names.size() * sizeof(PatchName);
    Preamble preamble{};
    std::memcpy(preamble.magic, kMagic, sizeof kMagic);
    preamble.headSize = head.size();
    preamble.headSum = Checksum(head.data(), head.size());
    preamble.bulkSize = keyBytes + nameBytes;
    preamble.bulkSum =
        Checksum(m_keys.data(), keyBytes) ^ std::rotl(Checksum(m_names.data(), nameBytes), 1);

    // Through the program's atomic writer: a reader never sees half an index, and the new file of
    // a writer that was killed is swept like any other. The fingerprints and names go out from
    // where they are, not copied first.
    AtomicFile file;
    std::string error;
    const auto bytes = [](const void* data, std::size_t size) {
        return std::span(static_cast<const std::uint8_t*>(data), size);
    };
    return file.Open(indexFile, error) && file.Write(bytes(&preamble, sizeof preamble), error) &&
           file.Write(bytes(head.data(), head.size()), error) &&
           file.Write(bytes(m_keys.data(), keyBytes), error) &&
           file.Write(bytes(m_names.data(), nameBytes), error) && file.Commit(error);
}

} // namespace tessaloom::library
