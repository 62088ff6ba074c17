/*
 * Runs the `tag` and `tags` commands against the sound database kept in the program's directory.
 * TagCommand collects a patch's changes into TagArgs, finds the patch's body in the file, opens
 * the store, applies the changes, reads the result back and prints it through PrintSound.
 * TagsCommand either exports or imports the whole store as JSON, or lists the tagged sounds of
 * each dump file in a directory, optionally only those with one tag. Every path opens the store
 * through StorePath, which takes --program-dir into account, and opens it for change only when
 * something is to be written.
 */
#include "tag_commands.h"

#include "base/atomic_file.h"
#include "base/program_paths.h"
#include "library/dump_files.h"
#include "library/patch_finder.h"
#include "library/sound_index.h"
#include "library/tag_store.h"
#include "library_commands.h"
#include "printed_name.h"
#include "protocol/patch_file_reader.h"
#include "protocol/patch_map.h"
#include "usage.h"
#include "words.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

namespace tessaloom::cli {

namespace {

using library::SoundTags;
using library::TagStore;

// An export is a few hundred bytes a sound: this is far beyond any library's.
constexpr std::uintmax_t kMaxImportBytes = 256u * 1024u * 1024u;

// Only spaces are stripped, not tabs; "  favourite " gives "favourite", and a text of spaces alone
// gives an empty view.
std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    return first == std::string_view::npos
               ? std::string_view()
               : text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool IsFavouriteWord(std::string_view word) {
    return library::IsFavouriteMark(word);
}

// Tags and notes are printed escaped as names are: a note edited into the database by hand must
// not drive the terminal either.
std::vector<std::string> Printed(const std::vector<std::string>& words) {
    std::vector<std::string> printed;
    for (const std::string& word : words)
        printed.push_back(PrintedName(word));
    return printed;
}

// The database of the program's directory: that of --program-dir, or the program's own, created
// on first use.
std::filesystem::path StorePath(const std::string& programDir) {
    SettingsLibraryDir(programDir);
    const std::filesystem::path path = ProgramFilePath(library::kTagStoreFileName);
    // Only the program's own directory is created here; a --program-dir is used as given, and a
    // failure to create is not reported at this point.
    if (programDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
    }
    return path;
}

// The separator goes only between words: {"pad","warm"} with "," gives "pad,warm", and an empty
// list gives "".
std::string Joined(const std::vector<std::string>& words, const char* separator) {
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : separator) + word;
    return text;
}

// A sound's tags as a listing shows them: the favourite mark first.
std::vector<std::string> ListedTags(const SoundTags& tags) {
    // The result is empty only when the sound has no tags and no favourite mark, which is how
    // TagsCommand skips untagged sounds.
    std::vector<std::string> listed;
    if (tags.favourite)
        listed.emplace_back(library::kFavouriteWord);
    listed.insert(listed.end(), tags.tags.begin(), tags.tags.end());
    return listed;
}

// values holds at most FILE and PATCH, the first two plain words; change gathers the tag,
// favourite and note edits; changes records that any edit was asked, which selects Change access
// and the Apply step.
struct TagArgs {
    std::vector<std::string> values;
    std::string programDir;
    library::TagChange change;
    bool changes = false;
};

// Prints the entry, the kept tags, favourite and note, then the name's suggested tags less those
// already kept, and returns FinishOutput's status.
int PrintSound(const protocol::PatchBody& body, int record, const SoundTags& tags) {
    const std::string stored(protocol::StoredName(body));
    std::cout << library::PatchEntryText(record, PrintedName(stored)) << '\n';
    std::cout << "tags: " << Joined(Printed(tags.tags), ",") << '\n';
    std::cout << "favourite: " << (tags.favourite ? "yes" : "no") << '\n';
    std::cout << "note: " << PrintedName(tags.note) << '\n';
    std::vector<std::string> suggested;
    // A suggestion is matched against the kept tags with SameTagName, not ==, so a kept tag that
    // function counts as the same is not suggested again.
    for (const std::string& tag : library::SuggestedTags(stored)) {
        bool has = false;
        for (const std::string& kept : tags.tags)
            has = has || library::SameTagName(kept, tag);
        if (!has)
            suggested.push_back(tag);
    }
    std::cout << "suggested: " << Joined(suggested, ",") << '\n';
    return FinishOutput();
}

} // namespace

int TagCommand(const std::vector<std::string>& args) {
    TagArgs parsed;
    // Options may appear anywhere. The first two plain words are FILE and PATCH, and each later
    // plain word must be a +TAG or -TAG change.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--program-dir" || arg == "--note") {
            if (i + 1 >= args.size())
                return UsageError(
                    "tag: " + arg + " needs " +
                        (arg == "--note" ? "a text (\"\" removes the note)" : "a directory"),
                    "tag");
            if (arg == "--program-dir") {
                parsed.programDir = args[++i];
                continue;
            }
            const std::string& note = args[++i];
            // The note's value is checked before it is kept; an empty note passes this step and is
            // what removes a note.
            if (const std::string problem = library::NoteProblem(note); !problem.empty())
                return UsageError("tag: " + problem, "tag");
            parsed.change.note = note;
            parsed.changes = true;
        } else if (arg.rfind("--", 0) == 0) {
            return UsageError("tag: unknown option " + PrintedName(arg), "tag");
        } else if (parsed.values.size() < 2) {
            parsed.values.push_back(arg);
        } else if (arg.size() > 1 && (arg[0] == '+' || arg[0] == '-')) {
            const bool add = arg[0] == '+';
            const std::string name = arg.substr(1);
            parsed.changes = true;
            // The favourite word is checked on the trimmed name before CleanTagName, so it never
            // enters the tag lists; with both +favourite and -favourite given, the later one wins
            // because each overwrites change.favourite.
            if (IsFavouriteWord(Trimmed(name))) {
                parsed.change.favourite = add;
                continue;
            }
            std::string problem;
            const std::optional<std::string> clean = library::CleanTagName(name, problem);
            if (!clean)
                return UsageError("tag: " + PrintedName(problem), "tag");
            (add ? parsed.change.add : parsed.change.remove).push_back(*clean);
        } else {
            return UsageError("tag: " + PrintedName(arg) +
                                  " is not a change: give +TAG, -TAG, +favourite, -favourite or "
                                  "--note TEXT",
                              "tag");
        }
    }
    if (parsed.values.size() != 2)
        return UsageError("tag needs FILE and PATCH", "tag");
    const std::string& file = parsed.values[0];
    const std::string& digits = parsed.values[1];

    // A patch number has 2 to 6 digits, no leading zero and a last digit from 1 to 8, or it
    // becomes 0. For example, "23" gives 23, while "29" and "08" give 0. Six digits at most keep
    // std::stoi within int.
    const int number = digits.size() >= 2 && digits.size() <= 6 && digits[0] != '0' &&
                               digits.find_first_not_of("0123456789") == std::string::npos &&
                               digits.back() >= '1' && digits.back() <= '8'
                           ? std::stoi(digits)
                           : 0;
    if (number == 0)
        return UsageError("unknown patch \"" + PrintedName(digits) +
                              "\": a patch is numbered as the patch list shows it, 11..88",
                          "tag");
    // The scan can fail in three ways, each reported on its own: the file cannot be opened, it
    // holds no record, or it holds fewer patches than the record asked.
    const int record = library::RecordOfPatchNumber(number);
    protocol::PatchFileScanner scanner;
    const protocol::PatchFileScanner::Outcome outcome = scanner.Scan(file, {record, 1});
    if (outcome.status == protocol::PatchFileScanner::Status::CannotOpen) {
        std::cerr << CannotReadText(file, outcome.error) << '\n';
        return kFailureStatus;
    }
    if (outcome.status == protocol::PatchFileScanner::Status::NoRecord) {
        std::cerr << NoPatchText(file) << '\n';
        return kFailureStatus;
    }
    if (static_cast<std::size_t>(record) >= scanner.Count()) {
        std::cerr << PrintedName(file) << " has no patch " << digits << " (it holds "
                  << Patches(scanner.Count()) << ")\n";
        return kFailureStatus;
    }
    const protocol::PatchBody body = scanner.Body(static_cast<std::size_t>(record));

    std::string error;
    // The store is opened only after the patch's body has been found, so a wrong FILE or PATCH
    // never opens it for change.
    std::optional<TagStore> store =
        TagStore::Open(StorePath(parsed.programDir),
                       parsed.changes ? TagStore::Access::Change : TagStore::Access::Read, error);
    if (!store) {
        std::cerr << error << '\n';
        return kFailureStatus;
    }
    // Every edit goes in one Apply call. The Read that follows then shows what the store holds
    // afterwards, not what was asked.
    if (parsed.changes && !store->Apply(body, parsed.change, error)) {
        std::cerr << error << '\n';
        return kFailureStatus;
    }
    SoundTags tags;
    if (!store->Read(body, tags, error)) {
        std::cerr << error << '\n';
        return kFailureStatus;
    }
    return PrintSound(body, record, tags);
}

namespace {

// Opens the store read-only and writes the JSON with WriteFileAtomically; a failure to open and a
// failure to export both print the one error string.
int ExportTags(const std::string& target, const std::string& programDir) {
    std::string error;
    const std::optional<TagStore> store =
        TagStore::Open(StorePath(programDir), TagStore::Access::Read, error);
    std::string json;
    if (!store || !store->ExportJson(json, error)) {
        std::cerr << error << '\n';
        return kFailureStatus;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(json.data());
    if (!WriteFileAtomically(target, {bytes, json.size()}, error)) {
        std::cerr << "cannot write " << PrintedName(target) << ": " << error << '\n';
        return kFailureStatus;
    }
    return 0;
}

// Reads the whole file before the store is opened for change, so an oversized, missing,
// non-regular or unreadable file leaves the store untouched.
int ImportTags(const std::string& source, const std::string& programDir) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(source, ec);
    // The size limit is checked only when file_size succeeded; kMaxImportBytes is 256 × 1024 ×
    // 1024 = 268,435,456 bytes.
    if (!ec && size > kMaxImportBytes) {
        std::cerr << "cannot import " << PrintedName(source)
                  << ": it is far larger than any export of tags; nothing was changed\n";
        return kFailureStatus;
    }
    if (ec) {
        std::cerr << CannotReadText(source, ec.message()) << '\n';
        return kFailureStatus;
    }
    if (!std::filesystem::is_regular_file(source, ec)) {
        std::cerr << CannotReadText(source, "it is not a regular file") << '\n';
        return kFailureStatus;
    }
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        std::cerr << CannotReadText(source, "it cannot be opened") << '\n';
        return kFailureStatus;
    }
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only bad() is an error: reaching the end of the file sets eof and fail, which is the normal
    // end of the read.
    if (in.bad()) {
        std::cerr << CannotReadText(source, "a read error") << '\n';
        return kFailureStatus;
    }
    std::string error;
    std::optional<TagStore> store =
        TagStore::Open(StorePath(programDir), TagStore::Access::Change, error);
    if (!store) {
        std::cerr << error << '\n';
        return kFailureStatus;
    }
    library::ImportSummary summary;
    if (!store->ImportJson(json, summary, error)) {
        std::cerr << "cannot import " << PrintedName(source) << ": " << error
                  << "; nothing was changed\n";
        return kFailureStatus;
    }
    std::cout << "imported " << Count(static_cast<std::size_t>(summary.sounds), "sound", "sounds")
              << " from " << PrintedName(source) << ", "
              << Count(static_cast<std::size_t>(summary.tagsAdded), "tag", "tags") << " added\n";
    return FinishOutput();
}

} // namespace

// Each of the three value options takes the next word, and a repeat of one overwrites the earlier
// value; plain words go to values.
int TagsCommand(const std::vector<std::string>& args) {
    std::vector<std::string> values;
    std::string programDir;
    std::string exportFile;
    std::string importFile;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--program-dir" || arg == "--export" || arg == "--import") {
            if (i + 1 >= args.size())
                return UsageError("tags: " + arg + " needs " +
                                      (arg == "--program-dir" ? "a directory" : "a FILE"),
                                  "tags");
            (arg == "--program-dir" ? programDir
             : arg == "--export"    ? exportFile
                                    : importFile) = args[++i];
        } else if (arg.rfind("--", 0) == 0) {
            return UsageError("tags: unknown option " + PrintedName(arg), "tags");
        } else {
            values.push_back(arg);
        }
    }
    // Export and import exclude each other and take no plain words, so the listing's TAG and DIR
    // cannot be mixed with them.
    if (!exportFile.empty() || !importFile.empty()) {
        if (!exportFile.empty() && !importFile.empty())
            return UsageError("tags: give --export or --import, not both", "tags");
        if (!values.empty())
            return UsageError("tags --export and --import take only a FILE", "tags");
        return exportFile.empty() ? ImportTags(importFile, programDir)
                                  : ExportTags(exportFile, programDir);
    }
    if (values.size() > 2)
        return UsageError("tags takes at most a TAG and a DIR", "tags");

    // One value is the DIR when a directory has that name, the TAG otherwise.
    std::error_code ec;
    // With two values the second is always DIR. With one value it is DIR only if a directory of
    // that name exists, and a failed check counts as not. For example, `tags pads` lists the tag
    // "pads" in the library directory unless ./pads is a directory.
    const bool lastIsDir =
        values.size() == 2 || (values.size() == 1 && std::filesystem::is_directory(values[0], ec));
    const std::optional<std::string> wanted =
        values.size() == 2 || (values.size() == 1 && !lastIsDir)
            ? std::optional<std::string>(values[0])
            : std::nullopt;
    std::optional<std::string> cleanWanted;
    if (wanted) {
        std::string problem;
        // The favourite word becomes kFavouriteWord, the word ListedTags puts first, so `tags
        // favourite` matches sounds with the mark.
        cleanWanted = IsFavouriteWord(Trimmed(*wanted))
                          ? std::optional<std::string>(library::kFavouriteWord)
                          : library::CleanTagName(*wanted, problem);
        if (!cleanWanted)
            return UsageError("tags: " + PrintedName(problem), "tags");
    }
    const std::filesystem::path settingsLibrary = SettingsLibraryDir(programDir);
    const bool ofSettings = !lastIsDir;
    const std::filesystem::path directory =
        ofSettings ? settingsLibrary : std::filesystem::path(values.back());
    if (!std::filesystem::is_directory(directory, ec)) {
        std::cerr << "cannot list " << PrintedName(directory.string()) << ": not a directory\n";
        return kFailureStatus;
    }
    std::string error;
    const std::optional<TagStore> store =
        TagStore::Open(StorePath(programDir), TagStore::Access::Read, error);
    if (!store) {
        std::cerr << error << '\n';
        return kFailureStatus;
    }
    const std::vector<std::string> files = library::ListDumpFiles(directory);
    // The empty-library notice is given only for the settings library; an empty DIR given by name
    // prints nothing.
    if (ofSettings && files.empty())
        SayEmptyLibrary(directory);
    std::vector<std::string> unread;
    std::vector<SoundTags> tags;
    for (const std::string& name : files) {
        const library::FileBodies bodies = library::ReadFileBodies(directory / name);
        // An unreadable file is noted and skipped, so the other files are still listed; the notes
        // are printed after the listing.
        if (!bodies.read) {
            unread.push_back(CannotReadText((directory / name).string(), bodies.error));
            continue;
        }
        // One Read covers all of a file's bodies and fills tags index for index with them; a store
        // error ends the whole command.
        if (!store->Read(bodies.bodies, tags, error)) {
            std::cerr << error << '\n';
            return kFailureStatus;
        }
        for (std::size_t i = 0; i < bodies.bodies.size(); ++i) {
            const std::vector<std::string> listed = ListedTags(tags[i]);
            if (listed.empty())
                continue;
            if (cleanWanted) {
                bool has = false;
                for (const std::string& tag : listed)
                    has = has || library::SameTagName(tag, *cleanWanted);
                if (!has)
                    continue;
            }
            const auto& body = bodies.bodies[i];
            // The name is the body's first kPatchNameSize bytes; i, the record's index within the
            // file, is what FindResultLine is given.
            const std::string patchName(body.begin(), body.begin() + protocol::kPatchNameSize);
            std::cout << library::FindResultLine(PrintedName(name), static_cast<int>(i),
                                                 PrintedName(patchName))
                      << '\t' << Joined(Printed(listed), ",") << '\n';
        }
    }
    // stdout is flushed before the notes go to stderr, so on a shared terminal the listing comes
    // before them.
    std::cout.flush();
    for (const std::string& text : unread)
        std::cerr << text << "; its patches are left out\n";
    const int status = FinishOutput();
    // Any unread file makes the exit status a failure even when the output itself finished well.
    return unread.empty() ? status : kFailureStatus;
}

} // namespace tessaloom::cli
