#pragma once

// What the musician keeps about a sound beyond the files: tags, a favourite mark and a short
// note. They belong to the sound (the 470 bytes after the name), not to a file and slot: a
// renamed, moved or copied file, or the same sound under another name elsewhere, shows the same
// tags; a sound with one parameter changed is another sound and shows none.
//
// They live in an SQLite database in the program's directory ("tessaloom.db", write-ahead log).
// A sound's row holds its 470 bytes and, for the lookup, a 64-bit half of its fingerprint
// (SoundKeyOf): rows of the same half are compared byte for byte, so two sounds never share tags
// by a collision, and the index stays 8 bytes a sound. Every change is one transaction. A
// database that another process is writing, or that is damaged, is never changed behind its back,
// deleted or overwritten: the caller gets a message that says what to do.

#include "protocol/sysex_layout.h"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace tessaloom::library {

// The database's name in the program's directory.
inline constexpr const char* kTagStoreFileName = "tessaloom.db";

// How long a change waits for another process that is writing the database before it gives up.
inline constexpr int kTagStoreBusyMs = 3000;

// The favourite mark's word on the command line and in listings; no tag may have this name.
inline constexpr const char* kFavouriteWord = "favourite";
// The mark's word in either spelling ("favorite" too), letters of either case.
bool IsFavouriteMark(std::string_view word);

inline constexpr std::size_t kMaxTagBytes = 40;
inline constexpr std::size_t kMaxNoteBytes = 500;

// What is kept about one sound. Tags in the order a listing shows them (letters of either case
// compared alike).
struct SoundTags {
    std::vector<std::string> tags;
    bool favourite = false;
    std::string note;
    bool Empty() const { return tags.empty() && !favourite && note.empty(); }
    friend bool operator==(const SoundTags&, const SoundTags&) = default;
};

// A tag as it is kept: without the spaces around it. Nothing, with the reason in `error`, for a
// name that is empty, too long, not UTF-8, or holds a comma or a control character (a listing
// separates tags with commas), or is the favourite mark's word (IsFavouriteMark).
std::optional<std::string> CleanTagName(std::string_view name, std::string& error);
// A note: at most kMaxNoteBytes of UTF-8 on one line. Empty when it is fine.
std::string NoteProblem(std::string_view note);
// Tags compared as the store compares them: ASCII letters of either case alike.
bool SameTagName(std::string_view a, std::string_view b);

// One change to a sound's tags, mark and note, applied in one transaction.
struct TagChange {
    std::vector<std::string> add;    // clean names (CleanTagName)
    std::vector<std::string> remove; // any spelling of a tag: the case does not matter
    std::optional<bool> favourite;
    std::optional<std::string> note; // an empty note removes it
};

struct ImportSummary {
    int sounds = 0;    // entries in the file
    int tagsAdded = 0; // tags that a sound did not have before
};

// One store is used by one thread at a time (its connection is opened without SQLite's mutex);
// other threads and processes open their own.
class TagStore {
public:
    enum class Access {
        Read,  // a missing database reads as one without tags and is not created
        Change // a missing database is created
    };

    // The database at `path`. Nothing, with a message in `error`, when it cannot be opened: a
    // damaged file, one that is not this program's database, or a directory it cannot create it
    // in. The file is left as it was in every such case.
    static std::optional<TagStore> Open(const std::filesystem::path& path, Access access,
                                        std::string& error, int busyMs = kTagStoreBusyMs);

    TagStore(TagStore&& other) noexcept;
    TagStore& operator=(TagStore&& other) noexcept;
    TagStore(const TagStore&) = delete;
    TagStore& operator=(const TagStore&) = delete;
    ~TagStore();

    // What is kept about each body's sound (names do not count), in the bodies' order, read in
    // one transaction.
    bool Read(std::span<const protocol::PatchBody> bodies, std::vector<SoundTags>& out,
              std::string& error) const;
    bool Read(const protocol::PatchBody& body, SoundTags& out, std::string& error) const;

    bool Apply(const protocol::PatchBody& body, const TagChange& change, std::string& error);

    // Everything the store keeps, as JSON: {"format": "tessaloom-tags", "version": 1, "sounds":
    // [{"sound": HEX, "favourite": BOOL, "note": TEXT, "tags": [TEXT...]}...]}, HEX being the
    // sound's 470 bytes.
    bool ExportJson(std::string& out, std::string& error) const;
    // Merges an export into the store: tags are added, a favourite mark is set, a note is taken
    // for a sound that has none here (a note written here is never overwritten). A file that is
    // not such JSON, or holds one bad entry, changes nothing and says what and where.
    bool ImportJson(std::string_view json, ImportSummary& summary, std::string& error);

private:
    TagStore(sqlite3* db, std::filesystem::path path) : m_db(db), m_path(std::move(path)) {}
    bool Begin(bool write, std::string& error) const;
    bool Fail(std::string& error, int code, const char* doing) const;
    std::optional<long long> FindSound(const protocol::PatchBody& body, std::string& error) const;
    bool ReadSound(long long id, SoundTags& out, std::string& error) const;
    bool ApplyInTransaction(std::span<const protocol::Byte> sound, const TagChange& change,
                            int* tagsAdded, std::string& error);

    sqlite3* m_db = nullptr; // none: a missing database opened for reading
    std::filesystem::path m_path;
};

// Tags that a patch name suggests: a word of the name that starts with a known word ("BASS",
// "PAD", "STR" for strings, "PNO" for piano, ...), letters of either case, each tag once, in the
// order of the name. Only suggestions: nothing is kept until a tag is added.
std::vector<std::string> SuggestedTags(std::string_view name);

} // namespace tessaloom::library
