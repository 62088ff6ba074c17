/*
 * Keeps the user's tags, favourite mark and one-line note for each sound in an SQLite database,
 * keyed by a patch's sound bytes (the body after its name), so patches that differ only in name
 * share one entry. Open accepts only a file of this program or an empty one, and sets up the
 * schema in WAL mode on the first change; a reader given a missing or empty file gets a store with
 * no connection, which reads as holding nothing. Read, Apply, ExportJson and the writes of
 * ImportJson each run in one transaction begun by Begin, and lookups go through the hash index and
 * then compare the stored bytes. Apply and ImportJson check their input with CleanTagName and
 * NoteProblem, then share ApplyInTransaction, which makes a sound row when needed and deletes it
 * once nothing is left about it. ExportJson writes the JSON that ImportJson reads back, and
 * SuggestedTags offers tags from the words of a patch name.
 */
#include "library/tag_store.h"

#include "library/sound_index.h"
#include "protocol/patch_map.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

#include <sqlite3.h>

namespace tessaloom::library {

namespace {

using protocol::Byte;
using protocol::kPatchNameSize;
using protocol::kSoundSize;
using protocol::PatchBody;

// Marks the file as this program's database, so that another program's is never taken for it.
constexpr int kApplicationId = 0x544c5447; // "TLTG"
// Kept in the database's user_version; Open turns down a file of this program with a higher
// version and uses a lower or equal one as it is.
constexpr int kSchemaVersion = 1;

// A sound row holds the sound bytes and an indexed hash of them; the bytes tell apart sounds that
// share a hash. The tag table's key (sound, name) with NOCASE on the name lets a sound hold each
// tag once, whatever its ASCII case.
constexpr const char* kSchema =
    "CREATE TABLE sound(id INTEGER PRIMARY KEY, hash INTEGER NOT NULL, bytes BLOB NOT NULL,"
    " favourite INTEGER NOT NULL DEFAULT 0, note TEXT NOT NULL DEFAULT '');"
    "CREATE INDEX sound_hash ON sound(hash);"
    "CREATE TABLE tag(sound INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE,"
    " PRIMARY KEY(sound, name)) WITHOUT ROWID;";

// A prepared statement, finalized when it goes.
class Statement {
public:
    // On a failed prepare m_statement stays null and m_code holds the error for Ok() and Code();
    // finalizing a null statement does nothing, so a Statement can be made and dropped without
    // checks.
    Statement(sqlite3* db, const char* sql) {
        m_code = sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr);
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ok() const { return m_code == SQLITE_OK; }
    int Code() const { return m_code; }
    // The raw handle, for column calls the class does not wrap, such as reading a blob in place.
    sqlite3_stmt* operator*() const { return m_statement; }

    // SQLITE_ROW, SQLITE_DONE or an error code (kept for Code()).
    int Step() {
        // Only a failure replaces m_code, so after a failed step Code() gives that failure to
        // Fail(), while ROW and DONE leave the prepare result (SQLITE_OK) in place.
        const int code = sqlite3_step(m_statement);
        if (code != SQLITE_ROW && code != SQLITE_DONE)
            m_code = code;
        return code;
    }
    // Also clears every binding, so each use after Reset must bind all its parameters again; one
    // left unbound reads as NULL.
    void Reset() {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    void Bind(int index, long long value) { sqlite3_bind_int64(m_statement, index, value); }
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the viewed text or bytes need only last
    // for the call.
    void Bind(int index, std::string_view text) {
        sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    }
    void BindBlob(int index, std::span<const Byte> bytes) {
        sqlite3_bind_blob(m_statement, index, bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_TRANSIENT);
    }
    long long Int(int column) const { return sqlite3_column_int64(m_statement, column); }
    // A NULL column gives an empty string; the length comes from sqlite3_column_bytes, so the text
    // is not cut short at an embedded NUL.
    std::string Text(int column) const {
        const auto* text = sqlite3_column_text(m_statement, column);
        return text ? std::string(
                          reinterpret_cast<const char*>(text),
                          static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)))
                    : std::string();
    }
    // ImportJson uses this to tell an absent JSON member, for which json_type gives NULL, from one
    // that is present.
    bool IsNull(int column) const {
        return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
    }

private:
    sqlite3_stmt* m_statement = nullptr;
    int m_code = SQLITE_OK;
};

// The part of a patch the store keys on: the kSoundSize bytes after the name.
std::span<const Byte> SoundOf(const PatchBody& body) {
    return {body.data() + kPatchNameSize, kSoundSize};
}

// Field `a` of the patch's sound key, its bits taken unchanged as a signed value because SQLite
// integers are signed 64-bit. Equal hashes are only candidates: FindSound and Read compare the
// stored bytes to tell sounds apart.
long long HashOf(const PatchBody& body) {
    return std::bit_cast<long long>(SoundKeyOf(body).a);
}

// Walks the text one character at a time: an ASCII byte alone, or a lead byte whose range fixes
// how many continuation bytes follow, with the code point built from their low six bits.
bool IsUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t more = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // 0xC0 and 0xC1 are never leads (they could only start overlong two-byte forms), nor is
        // 0xF5 or above, nor a continuation byte 0x80..0xBF standing alone; all of these fall to
        // the final else.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            code = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            code = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            code = c & 0x07u;
        } else {
            return false;
        }
        // The lead at i needs `more` bytes after it, the last at i + more, and that position must
        // lie inside the text.
        if (i + more >= text.size())
            return false;
        for (std::size_t k = 1; k <= more; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u)
                return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        // Overlong forms, surrogates and code points beyond Unicode are not UTF-8.
        const std::uint32_t least = more == 2 ? 0x800u : more == 3 ? 0x10000u : 0x80u;
        // E0 80 80 decodes to 0, below 0x800, so it is overlong; ED A0 80 decodes to 0xD800, a
        // surrogate; F4 90 80 80 decodes to 0x110000, past the last code point.
        if (code < least || code > 0x10FFFFu || (code >= 0xD800u && code <= 0xDFFFu))
            return false;
        i += more + 1;
    }
    return true;
}

// Checks single bytes only, below 0x20 (tab and line breaks included) and DEL; bytes of 0x80 and
// above are left to IsUtf8.
bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// Folds ASCII capitals only; other bytes, including those of multi-byte UTF-8 characters, come
// back unchanged.
char FoldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` as a JSON string. The text is UTF-8 (the store keeps nothing else), so only quotes,
// backslashes and control characters need escapes.
void AppendJsonText(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F) {
            out += "\\u00";
            out += kHex[u >> 4];
            out += kHex[u & 0xFu];
        } else {
            out += c;
        }
    }
    out += '"';
}

// Lower case, two digits per byte, high digit first: a byte of 0x3A becomes "3a". BodyFromHex
// reads it back.
std::string Hex(std::span<const Byte> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const Byte b : bytes) {
        text += kHex[b >> 4];
        text += kHex[b & 0xFu];
    }
    return text;
}

// The inverse of Hex over the sound bytes only: the text must be exactly twice kSoundSize digits,
// in either case, or nothing is returned. The name part, which the export leaves out, is filled
// with spaces.
std::optional<PatchBody> BodyFromHex(std::string_view hex) {
    if (hex.size() != kSoundSize * 2)
        return std::nullopt;
    PatchBody body{};
    std::fill_n(body.begin(), kPatchNameSize, Byte{' '});
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        c = FoldAscii(c);
        return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (std::size_t i = 0; i < kSoundSize; ++i) {
        const int high = digit(hex[2 * i]);
        const int low = digit(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        body[kPatchNameSize + i] = static_cast<Byte>(high * 16 + low);
    }
    return body;
}

// Runs SQL whose result rows are not wanted and reports only success; the error stays on the
// connection for sqlite3_errcode.
bool Exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The message for an SQLite failure, saying what the user can do about it.
std::string FailureText(const std::filesystem::path& path, int code, const char* message,
                        const char* doing) {
    const std::string file = path.string();
    // Extended result codes keep the primary code in their low byte, so the mask sorts
    // SQLITE_BUSY_SNAPSHOT, for example, with SQLITE_BUSY.
    switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return file + " is being changed by another program (another copy of Tessaloom?): " +
               "nothing was changed. Try again when it has finished, or close it.";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return file + " is damaged: it is not a database this program can read. It was left as " +
               "it is. Put back a copy from a backup, or move it aside to start again without " +
               "tags (nothing else is kept in it).";
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
        return "cannot " + std::string(doing) + " " + file + ": " + message +
               ". Check that its folder exists and that you may write to it.";
    case SQLITE_FULL:
        return "cannot " + std::string(doing) + " " + file +
               ": the disk is full. Nothing was changed; free some space and try again.";
    default:
        return "cannot " + std::string(doing) + " " + file + ": " + message;
    }
}

struct Suggestion {
    const char* word;
    const char* tag;
};

// Words of patch names and the tags they suggest; a name's word suggests a tag when it starts
// with the table's word ("Strings", "Str Ens" and "STR-PAD" all start with "STR").
constexpr Suggestion kSuggestions[] = {
    {"BASS", "Bass"},     {"PAD", "Pad"},         {"STR", "Strings"}, {"BRASS", "Brass"},
    {"BRS", "Brass"},     {"BELL", "Bell"},       {"LEAD", "Lead"},   {"ORG", "Organ"},
    {"PIANO", "Piano"},   {"PNO", "Piano"},       {"CHOIR", "Choir"}, {"VOX", "Choir"},
    {"VOICE", "Choir"},   {"FX", "FX"},           {"SFX", "FX"},      {"KIT", "Drums"},
    {"DRUM", "Drums"},    {"PERC", "Percussion"}, {"SYN", "Synth"},   {"GTR", "Guitar"},
    {"GUITAR", "Guitar"}, {"FLUTE", "Flute"},     {"SWEEP", "Sweep"}, {"ARP", "Arpeggio"},
    {"PLUCK", "Pluck"},   {"HIT", "Hit"},         {"NOISE", "Noise"},
};

// ASCII letters only, so a digit, space, dash or any non-ASCII byte ends a word.
bool IsLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A word starts after anything that is not a letter, and where a capital follows a small letter
// ("SoftPad").
bool StartsWord(std::string_view name, std::size_t i) {
    if (!IsLetter(name[i]))
        return false;
    if (i == 0 || !IsLetter(name[i - 1]))
        return true;
    // In "SoftPad" the P at 4 follows the small t, so a word starts there; in "PAD" the A follows
    // a capital and starts none.
    return name[i] >= 'A' && name[i] <= 'Z' && name[i - 1] >= 'a' && name[i - 1] <= 'z';
}

// ASCII case-insensitive prefix test. SameTagName adds an equal length to make it a whole match,
// the same equality as the tag column's NOCASE collation, which also folds ASCII only.
bool StartsWithFolded(std::string_view text, std::string_view word) {
    if (text.size() < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (FoldAscii(text[i]) != FoldAscii(word[i]))
            return false;
    return true;
}

} // namespace

// Trims spaces, tabs, CR and LF at both ends, then checks in turn: empty, UTF-8, control
// characters, commas, length in bytes (so a multi-byte character counts for more than one), and
// the favourite mark. The first failure sets `error` and gives nothing. "  Pad " gives "Pad"; " ,
// " fails on its comma.
std::optional<std::string> CleanTagName(std::string_view name, std::string& error) {
    const std::size_t first = name.find_first_not_of(" \t\r\n");
    const std::size_t last = name.find_last_not_of(" \t\r\n");
    // When every character is white space, find_first_not_of gives npos and the view is left
    // empty, which the next check turns down.
    const std::string_view clean =
        first == std::string_view::npos ? std::string_view() : name.substr(first, last - first + 1);
    if (clean.empty()) {
        error = "a tag needs at least one character besides spaces";
        return std::nullopt;
    }
    const std::string quoted = "\"" + std::string(clean) + "\"";
    if (!IsUtf8(clean)) {
        error = "the tag is not UTF-8 text";
        return std::nullopt;
    }
    if (HasControl(clean)) {
        error = "the tag " + quoted + " holds a control character; a tag is plain text";
        return std::nullopt;
    }
    if (clean.find(',') != std::string_view::npos) {
        error = "the tag " + quoted +
                " holds a comma; commas separate tags, so give each tag on its own";
        return std::nullopt;
    }
    if (clean.size() > kMaxTagBytes) {
        error = "the tag " + quoted + " is longer than " + std::to_string(kMaxTagBytes) +
                " bytes; a tag is a word or two";
        return std::nullopt;
    }
    if (IsFavouriteMark(clean)) {
        error = "\"" + std::string(clean) +
                "\" is the favourite mark, not a tag: give +favourite or -favourite";
        return std::nullopt;
    }
    return std::string(clean);
}

// An empty result means the note passes. An empty note passes too, and applying one clears the
// stored note.
std::string NoteProblem(std::string_view note) {
    if (!IsUtf8(note))
        return "the note is not UTF-8 text";
    if (HasControl(note))
        return "the note holds a line break or another control character; a note is one line";
    if (note.size() > kMaxNoteBytes)
        return "the note is longer than " + std::to_string(kMaxNoteBytes) + " bytes";
    return {};
}

bool SameTagName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && StartsWithFolded(a, b);
}

// kFavouriteWord or the other spelling, in any ASCII case, so "FAVORITE" counts as the mark and is
// never stored as a tag.
bool IsFavouriteMark(std::string_view word) {
    return SameTagName(word, kFavouriteWord) || SameTagName(word, "favorite");
}

// Gives a store or nothing with `error` set. busyMs is how long a locked database is waited for
// before a busy failure.
std::optional<TagStore> TagStore::Open(const std::filesystem::path& path, Access access,
                                       std::string& error, int busyMs) {
    std::error_code ec;
    // Reading a file that does not exist creates nothing: the store gets no connection, and every
    // read gives no tags. A failed existence check (ec set) also counts as missing.
    if (access == Access::Read && !std::filesystem::exists(path, ec))
        return TagStore(nullptr, path);
    sqlite3* db = nullptr;
    // Only Change may create the file. NOMUTEX leaves the connection without SQLite's own locking,
    // so a TagStore must be used from one thread at a time.
    const int flags = SQLITE_OPEN_READWRITE | (access == Access::Change ? SQLITE_OPEN_CREATE : 0) |
                      SQLITE_OPEN_NOMUTEX;
    const int opened = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (opened != SQLITE_OK) {
        // A connection that failed to allocate is null, so the message then comes from the code
        // alone; closing a null connection does nothing.
        error = FailureText(path, opened, db ? sqlite3_errmsg(db) : sqlite3_errstr(opened), "open");
        sqlite3_close(db);
        return std::nullopt;
    }
    // Made now so that its destructor closes the connection on every early return below.
    TagStore store(db, path);
    sqlite3_busy_timeout(db, busyMs);

    // Which database this is. A damaged file fails here, before anything is written to it.
    long long applicationId = 0;
    long long version = 0;
    long long objects = 0;
    {
        Statement query(db, "SELECT (SELECT application_id FROM pragma_application_id),"
                            " (SELECT user_version FROM pragma_user_version),"
                            " (SELECT count(*) FROM sqlite_schema)");
        // A failed prepare reports its own code, a failed step the step's; either way Fail builds
        // the message.
        const int code = query.Ok() ? query.Step() : query.Code();
        if (code != SQLITE_ROW) {
            store.Fail(error, code, "read");
            return std::nullopt;
        }
        applicationId = query.Int(0);
        version = query.Int(1);
        objects = query.Int(2);
    }
    const bool ours = applicationId == kApplicationId;
    // Foreign means another application id, or no id with objects in it. A file with no id and no
    // objects is a database just made, taken as new; one with no id and three tables belongs to
    // something else and is refused.
    if ((!ours && (applicationId != 0 || objects != 0))) {
        error = path.string() + " is not Tessaloom's tag database; it was left as it is. Move " +
                "it elsewhere, or give another program directory.";
        return std::nullopt;
    }
    if (ours && version > kSchemaVersion) {
        error = path.string() + " was written by a newer version of Tessaloom; it was left as " +
                "it is. Use that version, or export the tags with it.";
        return std::nullopt;
    }
    if (ours)
        return store;
    // An empty file (a database just created): read as one without tags until a change makes it.
    if (access == Access::Read) {
        // A reader does not set up the empty file: the connection is closed and dropped, so Apply
        // refuses and reads return nothing.
        sqlite3_close(store.m_db);
        store.m_db = nullptr;
        return store;
    }
    // The write-ahead log: a reader (the window, a script) is never blocked by a writer, and a
    // crash in the middle of a change leaves the database as it was before.
    {
        Statement wal(db, "PRAGMA journal_mode=WAL");
        const int code = wal.Ok() ? wal.Step() : wal.Code();
        if (code != SQLITE_ROW) {
            store.Fail(error, code, "set up");
            return std::nullopt;
        }
    }
    if (!store.Begin(true, error))
        return std::nullopt;
    const std::string setup = std::string(kSchema) +
                              "PRAGMA application_id=" + std::to_string(kApplicationId) +
                              ";PRAGMA user_version=" + std::to_string(kSchemaVersion) + ";";
    const int created = sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr);
    // When the script succeeded but COMMIT failed, the code comes from the connection; the
    // ROLLBACK is tried whatever state the transaction is in.
    if (created != SQLITE_OK || !Exec(db, "COMMIT")) {
        store.Fail(error, created != SQLITE_OK ? created : sqlite3_errcode(db), "set up");
        Exec(db, "ROLLBACK");
        return std::nullopt;
    }
    return store;
}

// The source is left without a connection, so its destructor closes nothing.
TagStore::TagStore(TagStore&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_path(std::move(other.m_path)) {}

// Closes this store's own connection first (a null one is a no-op); the self check keeps a
// self-move from closing the connection it would keep.
TagStore& TagStore::operator=(TagStore&& other) noexcept {
    if (this != &other) {
        sqlite3_close(m_db);
        m_db = std::exchange(other.m_db, nullptr);
        m_path = std::move(other.m_path);
    }
    return *this;
}

TagStore::~TagStore() {
    sqlite3_close(m_db);
}

// Always false, so callers can write `return ok || Fail(...)`. The message is the connection's
// latest error, worded by FailureText.
bool TagStore::Fail(std::string& error, int code, const char* doing) const {
    error = FailureText(m_path, code, sqlite3_errmsg(m_db), doing);
    return false;
}

bool TagStore::Begin(bool write, std::string& error) const {
    // A change takes the write lock at its start, so that it waits (busyMs) for another writer
    // there rather than failing half-way.
    const int code =
        sqlite3_exec(m_db, write ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr);
    // A read takes a deferred BEGIN, so every lookup of a batch sees the same state of the
    // database.
    return code == SQLITE_OK || Fail(error, code, write ? "change" : "read");
}

// Gives the sound's row id, -1 when no row holds these sound bytes (with error cleared), or
// nothing on a database error. Rows sharing the hash are walked until one blob matches byte for
// byte, so a hash collision costs only a comparison.
std::optional<long long> TagStore::FindSound(const PatchBody& body, std::string& error) const {
    Statement find(m_db, "SELECT id, bytes FROM sound WHERE hash = ?1");
    if (!find.Ok()) {
        Fail(error, find.Code(), "read");
        return std::nullopt;
    }
    find.Bind(1, HashOf(body));
    const std::span<const Byte> sound = SoundOf(body);
    int code = SQLITE_ROW;
    while ((code = find.Step()) == SQLITE_ROW) {
        const void* bytes = sqlite3_column_blob(*find, 1);
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(*find, 1));
        if (size == sound.size() && std::memcmp(bytes, sound.data(), size) == 0)
            return find.Int(0);
    }
    if (code != SQLITE_DONE) {
        Fail(error, code, "read");
        return std::nullopt;
    }
    error.clear();
    return -1;
}

// An id below 0, as FindSound gives for a sound not stored, reads as no tags, no note and not a
// favourite without touching the database. A missing row also leaves those defaults. Tags come
// sorted by name in ASCII case-insensitive order.
bool TagStore::ReadSound(long long id, SoundTags& out, std::string& error) const {
    out = {};
    if (id < 0)
        return true;
    Statement sound(m_db, "SELECT favourite, note FROM sound WHERE id = ?1");
    Statement tags(m_db, "SELECT name FROM tag WHERE sound = ?1 ORDER BY name COLLATE NOCASE");
    if (!sound.Ok() || !tags.Ok())
        return Fail(error, sound.Ok() ? tags.Code() : sound.Code(), "read");
    sound.Bind(1, id);
    int code = sound.Step();
    if (code == SQLITE_ROW) {
        out.favourite = sound.Int(0) != 0;
        out.note = sound.Text(1);
    } else if (code != SQLITE_DONE) {
        return Fail(error, code, "read");
    }
    tags.Bind(1, id);
    while ((code = tags.Step()) == SQLITE_ROW)
        out.tags.push_back(tags.Text(0));
    return code == SQLITE_DONE || Fail(error, code, "read");
}

// One read transaction for all bodies, with out[i] answering bodies[i]; both statements are
// prepared once and reset for each body. On any failure every entry goes back to empty, so a
// caller never sees half the results. A store with no connection, or no bodies, gives all-empty
// results and true.
bool TagStore::Read(std::span<const PatchBody> bodies, std::vector<SoundTags>& out,
                    std::string& error) const {
    out.assign(bodies.size(), SoundTags{});
    if (!m_db || bodies.empty())
        return true;
    if (!Begin(false, error))
        return false;
    bool ok = true;
    {
        Statement find(m_db, "SELECT id, bytes, favourite, note FROM sound WHERE hash = ?1");
        Statement tags(m_db, "SELECT name FROM tag WHERE sound = ?1 ORDER BY name COLLATE NOCASE");
        if (!find.Ok() || !tags.Ok())
            ok = Fail(error, find.Ok() ? tags.Code() : find.Code(), "read");
        for (std::size_t i = 0; ok && i < bodies.size(); ++i) {
            find.Reset();
            find.Bind(1, HashOf(bodies[i]));
            const std::span<const Byte> sound = SoundOf(bodies[i]);
            long long id = -1;
            int code = SQLITE_ROW;
            // Stops at the first row whose bytes match. Favourite and note come from that same
            // row, which saves ReadSound's second query.
            while (id < 0 && (code = find.Step()) == SQLITE_ROW) {
                const auto size = static_cast<std::size_t>(sqlite3_column_bytes(*find, 1));
                if (size == sound.size() &&
                    std::memcmp(sqlite3_column_blob(*find, 1), sound.data(), size) == 0) {
                    id = find.Int(0);
                    out[i].favourite = find.Int(2) != 0;
                    out[i].note = find.Text(3);
                }
            }
            // A step error ends the batch; a sound not stored (DONE with no match) just keeps its
            // empty entry.
            if (id < 0 && code != SQLITE_DONE) {
                ok = Fail(error, code, "read");
                break;
            }
            if (id < 0)
                continue;
            tags.Reset();
            tags.Bind(1, id);
            while ((code = tags.Step()) == SQLITE_ROW)
                out[i].tags.push_back(tags.Text(0));
            if (code != SQLITE_DONE)
                ok = Fail(error, code, "read");
        }
    }
    // A read transaction has nothing to keep, so COMMIT and ROLLBACK differ only in ending it;
    // their results are not checked.
    Exec(m_db, ok ? "COMMIT" : "ROLLBACK");
    if (!ok)
        out.assign(bodies.size(), SoundTags{});
    return ok;
}

// One body goes through the batch form, with the same transaction and error handling; on success
// `all` holds exactly one entry.
bool TagStore::Read(const PatchBody& body, SoundTags& out, std::string& error) const {
    std::vector<SoundTags> all;
    if (!Read(std::span<const PatchBody>(&body, 1), all, error))
        return false;
    out = std::move(all.front());
    return true;
}

// Runs inside a write transaction that the caller begins and ends, and the caller rolls back on
// false. `tagsAdded`, when given, grows by the number of tags actually inserted.
bool TagStore::ApplyInTransaction(std::span<const Byte> sound, const TagChange& change,
                                  int* tagsAdded, std::string& error) {
    // The name part stays zero; only the sound bytes are copied in after it, as FindSound and
    // HashOf take a whole body.
    PatchBody body{};
    std::copy(sound.begin(), sound.end(), body.begin() + kPatchNameSize);
    const std::optional<long long> found = FindSound(body, error);
    if (!found)
        return false;
    long long id = *found;
    // Whether the change would leave anything to keep. Removing "Pad" from a sound not stored, or
    // setting favourite to false, finds no row and returns true without making one.
    const bool adds = !change.add.empty() || change.favourite.value_or(false) ||
                      !change.note.value_or(std::string()).empty();
    if (id < 0 && !adds)
        return true;
    if (id < 0) {
        Statement insert(m_db, "INSERT INTO sound(hash, bytes) VALUES (?1, ?2)");
        insert.Bind(1, HashOf(body));
        insert.BindBlob(2, sound);
        if (!insert.Ok() || insert.Step() != SQLITE_DONE)
            return Fail(error, insert.Code(), "change");
        // The new row has favourite 0 and an empty note, the schema's defaults, until the update
        // below.
        id = sqlite3_last_insert_rowid(m_db);
    }
    // Parameters left unbound stay NULL, and coalesce then keeps the column: a change giving only
    // a note leaves the favourite mark as it was.
    if (change.favourite || change.note) {
        Statement update(m_db, "UPDATE sound SET favourite = coalesce(?2, favourite),"
                               " note = coalesce(?3, note) WHERE id = ?1");
        update.Bind(1, id);
        if (change.favourite)
            update.Bind(2, *change.favourite ? 1LL : 0LL);
        if (change.note)
            update.Bind(3, *change.note);
        if (!update.Ok() || update.Step() != SQLITE_DONE)
            return Fail(error, update.Code(), "change");
    }
    // Removals first, so that "-pad +Pad" changes a tag's spelling.
    Statement remove(m_db, "DELETE FROM tag WHERE sound = ?1 AND name = ?2");
    // name = ?2 compares with the column's NOCASE collation, so removing "pad" also removes "Pad".
    for (const std::string& name : change.remove) {
        remove.Reset();
        remove.Bind(1, id);
        remove.Bind(2, name);
        if (!remove.Ok() || remove.Step() != SQLITE_DONE)
            return Fail(error, remove.Code(), "change");
    }
    // OR IGNORE skips a tag the sound holds already, in any ASCII case, so sqlite3_changes gives 1
    // for a new tag and 0 for a repeat; adding "pad" to a sound tagged "Pad" keeps "Pad".
    Statement add(m_db, "INSERT OR IGNORE INTO tag(sound, name) VALUES (?1, ?2)");
    for (const std::string& name : change.add) {
        add.Reset();
        add.Bind(1, id);
        add.Bind(2, name);
        if (!add.Ok() || add.Step() != SQLITE_DONE)
            return Fail(error, add.Code(), "change");
        if (tagsAdded)
            *tagsAdded += sqlite3_changes(m_db);
    }
    // A sound with nothing left about it leaves the database.
    Statement prune(m_db, "DELETE FROM sound WHERE id = ?1 AND favourite = 0 AND note = ''"
                          " AND NOT EXISTS (SELECT 1 FROM tag WHERE sound = ?1)");
    // A change that removes the only tag of a sound with no note and no favourite deletes its row
    // too. A row just made always holds something, since it was made only for a change that adds.
    prune.Bind(1, id);
    if (!prune.Ok() || prune.Step() != SQLITE_DONE)
        return Fail(error, prune.Code(), "change");
    return true;
}

// Checks before touching the database. Every added name must already be what CleanTagName makes of
// it, so " Pad" is turned down rather than trimmed, and the note must pass NoteProblem. Names to
// remove are passed on as given.
bool TagStore::Apply(const PatchBody& body, const TagChange& change, std::string& error) {
    for (const std::string& name : change.add) {
        std::string problem;
        const std::optional<std::string> clean = CleanTagName(name, problem);
        if (!clean || *clean != name) {
            error = clean ? "the tag \"" + name + "\" has spaces around it" : problem;
            return false;
        }
    }
    if (change.note && !NoteProblem(*change.note).empty()) {
        error = NoteProblem(*change.note);
        return false;
    }
    // A store opened for reading on a missing or empty file has no connection and takes no
    // changes.
    if (!m_db) {
        error = "the tag database " + m_path.string() + " was opened only for reading";
        return false;
    }
    if (!Begin(true, error))
        return false;
    if (!ApplyInTransaction(SoundOf(body), change, nullptr, error)) {
        Exec(m_db, "ROLLBACK");
        return false;
    }
    // The ROLLBACK ends the transaction in case the failed COMMIT left it open.
    const int committed = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    if (committed != SQLITE_OK) {
        Fail(error, committed, "change");
        Exec(m_db, "ROLLBACK");
        return false;
    }
    return true;
}

// Writes every stored sound in id order as an object with its bytes in hex, its favourite mark,
// its note and its tags sorted by name, inside an object naming the format and version. With no
// connection the list is empty. The text is closed off even on failure; the return value tells
// whether it is whole.
bool TagStore::ExportJson(std::string& out, std::string& error) const {
    out = "{\"format\": \"tessaloom-tags\", \"version\": 1, \"sounds\": [";
    if (!m_db) {
        out += "]}\n";
        return true;
    }
    if (!Begin(false, error))
        return false;
    bool ok = true;
    bool first = true;
    {
        Statement sounds(m_db, "SELECT id, bytes, favourite, note FROM sound ORDER BY id");
        Statement tags(m_db, "SELECT name FROM tag WHERE sound = ?1 ORDER BY name COLLATE NOCASE");
        // SQLITE_ERROR stands for a failed prepare: the loop does not run, and the check after it
        // passes the failing statement's own code to Fail.
        int code = sounds.Ok() && tags.Ok() ? SQLITE_ROW : SQLITE_ERROR;
        while (ok && sounds.Ok() && tags.Ok() && (code = sounds.Step()) == SQLITE_ROW) {
            const auto* bytes = static_cast<const Byte*>(sqlite3_column_blob(*sounds, 1));
            const auto size = static_cast<std::size_t>(sqlite3_column_bytes(*sounds, 1));
            out += first ? "\n  " : ",\n  ";
            first = false;
            out += "{\"sound\": \"" + Hex({bytes, size}) + "\", \"favourite\": ";
            out += sounds.Int(2) != 0 ? "true" : "false";
            out += ", \"note\": ";
            AppendJsonText(out, sounds.Text(3));
            out += ", \"tags\": [";
            tags.Reset();
            tags.Bind(1, sounds.Int(0));
            bool firstTag = true;
            while ((code = tags.Step()) == SQLITE_ROW) {
                out += firstTag ? "" : ", ";
                firstTag = false;
                AppendJsonText(out, tags.Text(0));
            }
            if (code != SQLITE_DONE)
                ok = Fail(error, code, "read");
            out += "]}";
        }
        // After the loop, code is DONE when every row was read; anything else is a step error or a
        // failed prepare.
        if (ok && code != SQLITE_DONE)
            ok =
                Fail(error, sounds.Ok() ? (tags.Ok() ? code : tags.Code()) : sounds.Code(), "read");
    }
    Exec(m_db, ok ? "COMMIT" : "ROLLBACK");
    // An empty list stays "[]"; otherwise the closing bracket goes on its own line after the last
    // object.
    out += first ? "]}\n" : "\n]}\n";
    return ok;
}

namespace {

// One entry of an import, checked and ready to apply: the sound bytes in a body with a blank name,
// and the change the entry makes.
struct ImportedSound {
    PatchBody body{};
    TagChange change;
};

} // namespace

// Reads the text with SQLite's JSON functions in two passes. The first checks every entry and
// builds its change without writing; the second applies them all in one write transaction, so the
// whole file is taken or none of it. Tags only add, the favourite mark only turns on, and a note
// fills only an empty one.
bool TagStore::ImportJson(std::string_view json, ImportSummary& summary, std::string& error) {
    summary = {};
    if (!m_db) {
        error = "the tag database " + m_path.string() + " was opened only for reading";
        return false;
    }
    // The whole file is checked before anything is written: a bad entry changes nothing.
    {
        Statement valid(m_db, "SELECT json_valid(?1)");
        if (!valid.Ok())
            return Fail(error, valid.Code(), "import into");
        valid.Bind(1, json);
        if (valid.Step() != SQLITE_ROW)
            return Fail(error, valid.Code(), "import into");
        if (valid.Int(0) == 0) {
            error = "it is not JSON text";
            return false;
        }
        // Column 0 is a placeholder, so the columns read are 1 to 3. A missing "version" reads as
        // 0 and is refused like any other.
        Statement top(m_db, "SELECT 0, json_extract(?1, '$.format'),"
                            " json_extract(?1, '$.version'), json_type(?1, '$.sounds')");
        if (!top.Ok())
            return Fail(error, top.Code(), "import into");
        top.Bind(1, json);
        if (top.Step() != SQLITE_ROW)
            return Fail(error, top.Code(), "import into");
        if (top.Text(1) != "tessaloom-tags" || top.Text(3) != "array") {
            error = "it is not an export of Tessaloom's tags (no \"format\": \"tessaloom-tags\" "
                    "with a list of \"sounds\")";
            return false;
        }
        if (top.Int(2) != 1) {
            error = "it was exported by another version of Tessaloom (version " + top.Text(2) +
                    "); this one reads version 1";
            return false;
        }
    }
    std::vector<ImportedSound> sounds;
    {
        // json_each walks the "sounds" array, and ordering by key keeps the file's order.
        // json_type gives NULL for an absent member, which is how the optional members are told
        // apart.
        Statement entries(
            m_db, "SELECT type, json_type(value, '$.sound'), json_extract(value, '$.sound'),"
                  " json_type(value, '$.favourite'), json_type(value, '$.note'),"
                  " json_extract(value, '$.note'), json_type(value, '$.tags'),"
                  " json_extract(value, '$.tags')"
                  " FROM json_each(?1, '$.sounds') ORDER BY key");
        // Run on each entry's tags array, handed over as JSON text from column 7.
        Statement tagList(m_db, "SELECT type, value FROM json_each(?1) ORDER BY key");
        if (!entries.Ok() || !tagList.Ok())
            return Fail(error, entries.Ok() ? tagList.Code() : entries.Code(), "import into");
        entries.Bind(1, json);
        int code = SQLITE_ROW;
        int number = 0;
        while ((code = entries.Step()) == SQLITE_ROW) {
            ++number;
            const std::string where = "sound " + std::to_string(number) + " of the list: ";
            // Entries are counted from 1 in the messages, so the user can find the bad one.
            if (entries.Text(0) != "object") {
                error = where + "it is not an object";
                return false;
            }
            const std::optional<PatchBody> body =
                entries.Text(1) == "text" ? BodyFromHex(entries.Text(2)) : std::nullopt;
            if (!body) {
                error = where + "\"sound\" is not " + std::to_string(kSoundSize * 2) +
                        " hexadecimal digits (the sound's " + std::to_string(kSoundSize) +
                        " bytes)";
                return false;
            }
            ImportedSound imported;
            imported.body = *body;
            const std::string favourite = entries.Text(3);
            // json_type names a boolean "true" or "false". An absent member gives the empty string
            // and, like false, leaves the mark alone.
            if (!favourite.empty() && favourite != "true" && favourite != "false") {
                error = where + "\"favourite\" is neither true nor false";
                return false;
            }
            if (favourite == "true")
                imported.change.favourite = true;
            if (!entries.IsNull(4)) {
                if (entries.Text(4) != "text") {
                    error = where + "\"note\" is not text";
                    return false;
                }
                const std::string note = entries.Text(5);
                if (const std::string problem = NoteProblem(note); !problem.empty()) {
                    error = where + problem;
                    return false;
                }
                // An empty note is accepted but not applied, so an import never clears one.
                if (!note.empty())
                    imported.change.note = note;
            }
            if (!entries.IsNull(6)) {
                if (entries.Text(6) != "array") {
                    error = where + "\"tags\" is not a list";
                    return false;
                }
                tagList.Reset();
                tagList.Bind(1, entries.Text(7));
                while ((code = tagList.Step()) == SQLITE_ROW) {
                    std::string problem;
                    // A tag is trimmed here rather than refused, unlike in Apply. An element that
                    // is not text leaves `problem` empty, which picks the message below.
                    const std::optional<std::string> clean =
                        tagList.Text(0) == "text" ? CleanTagName(tagList.Text(1), problem)
                                                  : std::nullopt;
                    if (!clean) {
                        error = where + (problem.empty() ? "a tag is not text" : problem);
                        return false;
                    }
                    imported.change.add.push_back(*clean);
                }
                if (code != SQLITE_DONE)
                    return Fail(error, code, "import into");
            }
            sounds.push_back(std::move(imported));
        }
        if (code != SQLITE_DONE)
            return Fail(error, code, "import into");
    }

    // Second pass: nothing has been written until this point.
    if (!Begin(true, error))
        return false;
    bool ok = true;
    for (ImportedSound& sound : sounds) {
        // A note written here stays; the file's note is taken only where there is none.
        if (sound.change.note) {
            SoundTags current;
            // FindSound and ReadSound read within this transaction, so a note written by an
            // earlier entry for the same sound already counts: of two entries with notes for one
            // sound, only the first note is kept.
            const std::optional<long long> id = FindSound(sound.body, error);
            ok = id && ReadSound(*id, current, error);
            if (!ok)
                break;
            if (!current.note.empty())
                sound.change.note.reset();
        }
        ok = ApplyInTransaction(SoundOf(sound.body), sound.change, &summary.tagsAdded, error);
        if (!ok)
            break;
    }
    // COMMIT is tried only when every entry applied. On any failure the rollback leaves the
    // database as it was, and the summary is cleared.
    const int committed = ok ? sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) : SQLITE_OK;
    if (!ok || committed != SQLITE_OK) {
        if (committed != SQLITE_OK)
            Fail(error, committed, "import into");
        Exec(m_db, "ROLLBACK");
        summary = {};
        return false;
    }
    // Counts every entry of the file, including those that changed nothing or repeat a sound.
    summary.sounds = static_cast<int>(sounds.size());
    return true;
}

// Tries each word start against the table in its order. "SoftPad Str Ens" gives Pad, then Strings;
// "PADBASS" gives only Pad, since its B follows a capital and starts no word. Tags come in the
// order their words appear.
std::vector<std::string> SuggestedTags(std::string_view name) {
    std::vector<std::string> tags;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (!StartsWord(name, i))
            continue;
        for (const Suggestion& suggestion : kSuggestions) {
            if (!StartsWithFolded(name.substr(i), suggestion.word))
                continue;
            // A tag already suggested, in any ASCII case, is not added again: "Bass Bass" gives
            // Bass once.
            const bool known = std::any_of(tags.begin(), tags.end(), [&](const std::string& t) {
                return SameTagName(t, suggestion.tag);
            });
            if (!known)
                tags.emplace_back(suggestion.tag);
            // Stops at the first entry the word starts with, so each word gives at most one tag.
            break;
        }
    }
    return tags;
}

} // namespace tessaloom::library
