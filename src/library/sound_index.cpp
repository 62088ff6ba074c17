#include "library/sound_index.h"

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

using protocol::kPatchBodySize;
using protocol::kPatchNameSize;
using protocol::PatchBody;

constexpr char kMagic[8] = {'T', 'L', 'S', 'N', 'D', 'I', 'X', '2'};
// No real library comes near these; a larger count in an index file means the file is damaged.
constexpr std::uint32_t kMaxIndexedFiles = 10'000'000;
constexpr std::uint32_t kMaxIndexedPatches = 1'000'000;
constexpr std::uint32_t kMaxNameBytes = 4096;

std::uint64_t Mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

std::uint64_t Checksum(const char* data, std::size_t size) {
    std::uint64_t h = 0x51afd7ed558ccd1fULL ^ size;
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + at, 8);
        h = std::rotl((h ^ word) * 0x87c37b91114253d5ULL, 29);
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, data + at, size - at);
    return Mix(h ^ tail);
}

struct FileStamp {
    bool exists = false;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
};

FileStamp StampOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return {true, static_cast<std::uint64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Reads a whole index file into memory; parsing works on the buffer.
class Reader {
public:
    explicit Reader(std::span<const char> data) : m_data(data) {}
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

bool WriteWhole(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// True when no byte has its top bit set; eight bytes at a time.
bool AllDataBytes(std::span<const protocol::Byte> bytes) {
    std::uint64_t any = 0;
    std::size_t at = 0;
    for (; at + 8 <= bytes.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + at, 8);
        any |= word;
    }
    for (; at < bytes.size(); ++at)
        any |= bytes[at];
    return (any & 0x8080808080808080ULL) == 0;
}

// The three Data Sets of a record where a saved bank has them: each starts with F0 and ends with
// F7 after its checksum. Then the data bytes are the body's, as the reader would gather them.
bool CopyStandardRecord(PatchBody& dest, std::span<const protocol::Byte> record) {
    for (const protocol::PartLayout& part : protocol::kParts) {
        const std::size_t start = part.recordOffset;
        if (record[start] != protocol::kExclusiveStart ||
            record[start + part.messageLength - 1] != protocol::kEndOfExclusive)
            return false;
        // A stray F0 or F7 inside would end the message early for the reader.
        const auto data = record.subspan(start + protocol::kDataSetHeaderSize, part.dataBytes + 1);
        if (!AllDataBytes(data))
            return false;
        std::memcpy(dest.data() + part.bodyOffset, data.data(), part.dataBytes);
    }
    return true;
}

} // namespace

bool ForEachBody(const std::filesystem::path& path, std::string& error,
                 const std::function<void(std::size_t, const PatchBody&)>& use) {
    // The one place that asks the file reader for a file's patches.
    const protocol::FileImage image = protocol::ReadFileImage(path);
    if (!image.opened) {
        error = image.error;
        return false;
    }
    const std::optional<std::size_t> first = protocol::FindFirstPatchRecord(image.bytes);
    if (!first)
        return true;
    const std::size_t count = (image.bytes.size() - *first) / protocol::kPatchRecordSize;
    const std::span<const protocol::Byte> bytes(image.bytes);
    PatchBody body;
    for (std::size_t i = 0; i < count; ++i) {
        // A record as a saved bank holds it is copied part by part; anything else is gathered
        // by the reader.
        if (!CopyStandardRecord(body, bytes.subspan(*first + i * protocol::kPatchRecordSize,
                                                    protocol::kPatchRecordSize)))
            protocol::ReadPatchBody(body, image.bytes, static_cast<int>(i));
        use(i, body);
    }
    return true;
}

FileBodies ReadFileBodies(const std::filesystem::path& path) {
    FileBodies result;
    result.read = ForEachBody(path, result.error, [&](std::size_t, const PatchBody& body) {
        result.bodies.push_back(body);
    });
    return result;
}

SoundKey SoundKeyOf(const PatchBody& body) {
    // Two independent multiply-rotate lanes over the 470 sound bytes, eight at a time, each mixed
    // fully at the end.
    std::uint64_t a = 0x9e3779b97f4a7c15ULL;
    std::uint64_t b = 0x6a09e667f3bcc909ULL;
    std::size_t at = kPatchNameSize;
    for (; at + 8 <= kPatchBodySize; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, body.data() + at, 8);
        a = std::rotl((a ^ word) * 0x87c37b91114253d5ULL, 31);
        b = std::rotl((b + word) * 0x4cf5ad432745937fULL, 27) ^ a;
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, body.data() + at, kPatchBodySize - at);
    a = Mix(a ^ tail);
    b = Mix(b + Mix(tail ^ 0x94d049bb133111ebULL));
    return {a, b};
}

SoundIndex SoundIndex::Build(const std::filesystem::path& directory,
                             const std::filesystem::path& indexFile, IndexUpdate* update,
                             const std::function<bool()>& stop) {
    IndexUpdate local;
    IndexUpdate& stats = update ? *update : local;
    stats = {};

    SoundIndex old;
    if (!indexFile.empty())
        stats.indexLoaded = old.Load(indexFile) && old.m_directory == directory;
    std::unordered_map<std::string, std::size_t> known;
    if (stats.indexLoaded) {
        known.reserve(old.m_files.size());
        for (std::size_t i = 0; i < old.m_files.size(); ++i)
            known.emplace(old.m_files[i].name, i);
    }

    SoundIndex index;
    index.m_directory = directory;
    const std::vector<std::string> names = ListDumpFiles(directory);
    index.m_files.reserve(names.size());
    bool changed = !stats.indexLoaded || known.size() != names.size();
    bool stopped = false;
    for (const std::string& name : names) {
        if (stop && stop()) {
            stopped = true;
            break;
        }
        const std::filesystem::path path = directory / name;
        const FileStamp stamp = StampOf(path);
        const auto it = known.find(name);
        if (stamp.exists && it != known.end()) {
            IndexedFile& before = old.m_files[it->second];
            if (before.size == stamp.size && before.modified == stamp.modified) {
                index.m_files.push_back(std::move(before));
                ++stats.filesReused;
                continue;
            }
        }
        changed = true;
        ++stats.filesRead;
        IndexedFile file;
        file.name = name;
        file.size = stamp.size;
        file.modified = stamp.modified;
        // The stamp was taken before the reading: a file changed meanwhile has a newer one, and
        // is read again next time.
        file.patches.reserve(protocol::kBankSlots);
        file.readable = ForEachBody(path, file.error,
                                    [&](std::size_t, const PatchBody& body) {
                                        IndexedPatch& patch = file.patches.emplace_back();
                                        std::memcpy(patch.name.data(), body.data(), kPatchNameSize);
                                        patch.sound = SoundKeyOf(body);
                                    }) &&
                        stamp.exists;
        index.m_files.push_back(std::move(file));
    }
    if (changed || stopped) {
        index.PrepareLookup();
        index.m_groups = index.FindGroups();
    } else {
        index.m_groups = std::move(old.m_groups);
    }
    if (changed && !stopped && !indexFile.empty())
        stats.indexSaved = index.Save(indexFile);
    return index;
}

bool SoundIndex::Load(const std::filesystem::path& indexFile) {
    std::unique_ptr<char[]> buffer;
    std::size_t size = 0;
    {
        const int fd = ::open(indexFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return false;
        }
        size = static_cast<std::size_t>(st.st_size);
        // Not cleared first: every byte is read over.
        buffer = std::make_unique_for_overwrite<char[]>(size);
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = ::read(fd, buffer.get() + got, size - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
        if (got != size)
            return false;
    }
    const std::span<const char> data(buffer.get(), size);
    // The last eight bytes check the rest: a damaged index is rebuilt, never believed.
    std::uint64_t stored = 0;
    if (data.size() < sizeof stored)
        return false;
    std::memcpy(&stored, data.data() + data.size() - sizeof stored, sizeof stored);
    const std::span<const char> content = data.first(data.size() - sizeof stored);
    if (Checksum(content.data(), content.size()) != stored)
        return false;
    Reader reader(content);
    char magic[sizeof kMagic];
    std::string directory;
    std::uint32_t fileCount = 0;
    if (!reader.Take(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0 ||
        !reader.TakeString(directory) || !reader.Take(fileCount) || fileCount > kMaxIndexedFiles)
        return false;
    std::vector<IndexedFile> files(fileCount);
    for (IndexedFile& file : files) {
        std::uint32_t patchCount = 0;
        std::uint8_t readable = 0;
        if (!reader.TakeString(file.name) || !reader.Take(file.size) ||
            !reader.Take(file.modified) || !reader.Take(readable) || !reader.Take(patchCount) ||
            patchCount > kMaxIndexedPatches ||
            reader.Left() < std::size_t{patchCount} * sizeof(IndexedPatch))
            return false;
        file.readable = readable != 0;
        file.patches.resize(patchCount);
        for (IndexedPatch& patch : file.patches)
            if (!reader.Take(patch.name.data(), patch.name.size()) || !reader.Take(patch.sound))
                return false;
    }
    std::uint32_t groupCount = 0;
    if (!reader.Take(groupCount) || groupCount > kMaxIndexedFiles * 32)
        return false;
    std::vector<std::vector<SoundPlace>> groups(groupCount);
    for (std::vector<SoundPlace>& group : groups) {
        std::uint32_t places = 0;
        if (!reader.Take(places) || places < 2 ||
            reader.Left() < std::size_t{places} * sizeof(SoundPlace))
            return false;
        group.resize(places);
        for (SoundPlace& place : group)
            if (!reader.Take(place) || place.file >= files.size() ||
                place.record >= files[place.file].patches.size())
                return false;
    }
    if (reader.Left() != 0)
        return false;
    m_directory = directory;
    m_files = std::move(files);
    m_groups = std::move(groups);
    return true;
}

bool SoundIndex::Save(const std::filesystem::path& indexFile) const {
    std::string out;
    out.append(kMagic, sizeof kMagic);
    PutString(out, m_directory.string());
    Put(out, static_cast<std::uint32_t>(m_files.size()));
    for (const IndexedFile& file : m_files) {
        PutString(out, file.name);
        Put(out, file.size);
        // An unreadable file is read again next time: it may have become readable.
        Put(out, file.readable ? file.modified : std::int64_t{-1});
        Put(out, static_cast<std::uint8_t>(file.readable));
        Put(out, static_cast<std::uint32_t>(file.patches.size()));
        for (const IndexedPatch& patch : file.patches) {
            out.append(patch.name.data(), patch.name.size());
            Put(out, patch.sound);
        }
    }
    // Written beside the old index and renamed over it: a reader never sees half an index.
    const std::filesystem::path temporary =
        indexFile.string() + ".new" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    Put(out, static_cast<std::uint32_t>(m_groups.size()));
    for (const std::vector<SoundPlace>& group : m_groups) {
        Put(out, static_cast<std::uint32_t>(group.size()));
        for (const SoundPlace& place : group)
            Put(out, place);
    }
    Put(out, Checksum(out.data(), out.size()));
    // No fsync: the index is a cache, and one damaged by a crash fails its checksum and is
    // rebuilt from the files.
    const bool written = WriteWhole(fd, out);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), indexFile.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

void SoundIndex::PrepareLookup() {
    if (m_lookupReady)
        return;
    m_lookupReady = true;
    m_places.clear();
    m_keys.clear();
    std::size_t total = 0;
    for (const IndexedFile& file : m_files)
        total += file.patches.size();
    m_places.reserve(total);
    m_keys.reserve(total);
    for (std::uint32_t f = 0; f < m_files.size(); ++f) {
        const std::vector<IndexedPatch>& patches = m_files[f].patches;
        for (std::uint32_t r = 0; r < patches.size(); ++r) {
            m_places.push_back({f, r});
            m_keys.push_back(patches[r].sound);
        }
    }
    // About one fingerprint per bucket.
    const std::size_t n = m_keys.size();
    m_bucketBits = std::clamp(static_cast<int>(std::bit_width(n)), 4, 24);
    const std::size_t buckets = std::size_t{1} << m_bucketBits;
    const int shift = 64 - m_bucketBits;
    m_bucketStart.assign(buckets + 1, 0);
    for (const SoundKey& key : m_keys)
        ++m_bucketStart[(key.a >> shift) + 1];
    for (std::size_t i = 0; i < buckets; ++i)
        m_bucketStart[i + 1] += m_bucketStart[i];
    std::vector<std::uint32_t> next(m_bucketStart.begin(), m_bucketStart.end() - 1);
    m_byBucket.resize(n);
    // In file order within each bucket, since the places are visited in file order.
    for (std::uint32_t i = 0; i < n; ++i)
        m_byBucket[next[m_keys[i].a >> shift]++] = i;
}

std::vector<std::vector<SoundPlace>> SoundIndex::FindGroups() const {
    std::vector<std::vector<SoundPlace>> groups;
    std::vector<bool> taken;
    for (std::size_t bucket = 0; bucket + 1 < m_bucketStart.size(); ++bucket) {
        const std::uint32_t begin = m_bucketStart[bucket];
        const std::uint32_t end = m_bucketStart[bucket + 1];
        if (end - begin < 2)
            continue;
        taken.assign(end - begin, false);
        for (std::uint32_t i = begin; i < end; ++i) {
            if (taken[i - begin])
                continue;
            std::vector<SoundPlace> group{m_places[m_byBucket[i]]};
            for (std::uint32_t j = i + 1; j < end; ++j) {
                if (!taken[j - begin] && m_keys[m_byBucket[j]] == m_keys[m_byBucket[i]]) {
                    taken[j - begin] = true;
                    group.push_back(m_places[m_byBucket[j]]);
                }
            }
            if (group.size() > 1)
                groups.push_back(std::move(group));
        }
    }
    std::sort(groups.begin(), groups.end(), [](const auto& x, const auto& y) {
        return std::tie(x[0].file, x[0].record) < std::tie(y[0].file, y[0].record);
    });
    return groups;
}

std::vector<SoundPlace> SoundIndex::PlacesOf(const SoundKey& sound) const {
    std::vector<SoundPlace> places;
    if (m_bucketStart.empty())
        return places;
    const std::size_t bucket = sound.a >> (64 - m_bucketBits);
    for (std::uint32_t i = m_bucketStart[bucket]; i < m_bucketStart[bucket + 1]; ++i)
        if (m_keys[m_byBucket[i]] == sound)
            places.push_back(m_places[m_byBucket[i]]);
    return places;
}

} // namespace tessaloom::library
