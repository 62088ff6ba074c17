/*
 * Runs the library commands that only read files, and dispatches args[0] to a handler here or in
 * the sound and tag command files. Names, Contents and Files each read one file or directory and
 * write their listing to stdout. Their warnings about damage, truncation or too many messages go
 * to stderr after the listing, so stdout holds only results. SearchCommand takes its directory
 * from the command line or, when none is given, from the settings file through SettingsLibraryDir.
 * That function writes the globals g_programPaths and g_profile before it reads the setting. Every
 * listing ends with FinishOutput, so a write that failed turns into a failure status.
 */
#include "library_commands.h"

#include "base/profile_file.h"
#include "base/program_paths.h"
#include "command_args.h"
#include "library/dump_files.h"
#include "library/patch_finder.h"
#include "printed_name.h"
#include "protocol/file_contents.h"
#include "protocol/midi_file.h"
#include "protocol/patch_file_reader.h"
#include "protocol/patch_map.h"
#include "sound_commands.h"
#include "tag_commands.h"
#include "usage.h"
#include "words.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace tessaloom::cli {

namespace {

// Prints one line per patch through PatchEntryText, numbered from 0. A damaged, cut-short or
// oversized file still lists the patches read before the trouble, but it fails when that list is
// empty.
int Names(const std::string& file) {
    const protocol::PatchNames result = protocol::ReadPatchNames(file);
    // The window's words for a damaged MIDI file.
    const std::string damage =
        result.damage.empty()
            ? std::string()
            : PrintedName(file) + " is a damaged MIDI file (" + PrintedName(result.damage) + ")";
    switch (result.status) {
    case protocol::PatchNames::Status::CannotOpen:
        std::cerr << CannotReadText(file, result.error) << '\n';
        return kFailureStatus;
    // A file whose reading stopped at the message bound can reach this case too, so that warning
    // is printed before the no-patch message.
    case protocol::PatchNames::Status::NoRecord:
        // A MIDI file read only to the bound of its messages: no patch among those read.
        if (result.tooManyMessages)
            std::cerr << protocol::TooManyMessagesText(PrintedName(file)) << '\n';
        if (!damage.empty())
            std::cerr << damage << "; no patch comes before the damage\n";
        else
            std::cerr << NoPatchText(file) << '\n';
        return kFailureStatus;
    case protocol::PatchNames::Status::Ok:
        break;
    }
    for (std::size_t i = 0; i < result.names.size(); ++i)
        std::cout << library::PatchEntryText(static_cast<int>(i), PrintedName(result.names[i]))
                  << '\n';
    // A file cut short, or a MIDI file of far too many messages: its whole patches are listed.
    if (result.endsInsidePatch)
        std::cerr << protocol::EndsInsidePatchText(PrintedName(file), result.names.size()) << '\n';
    if (result.tooManyMessages)
        std::cerr << protocol::TooManyMessagesText(PrintedName(file)) << '\n';
    // A partial file that yielded no whole patch fails, yet stdout is still flushed through
    // FinishOutput.
    if ((result.endsInsidePatch || result.tooManyMessages) && result.names.empty()) {
        FinishOutput();
        return kFailureStatus;
    }
    // With damage, a file that still yielded names ends with FinishOutput's status, usually
    // success; one with no names fails.
    if (!damage.empty()) {
        std::cerr << damage << "; the patches before it are listed\n";
        if (result.names.empty()) {
            FinishOutput();
            return kFailureStatus;
        }
    }
    return FinishOutput();
}

// Gives the word that ContentsJson writes for a kind; a value outside the listed cases gives "".
const char* KindWord(protocol::BlockKind kind) {
    switch (kind) {
    case protocol::BlockKind::System:
        return "system";
    case protocol::BlockKind::Performance:
        return "performance";
    case protocol::BlockKind::Patch:
        return "patch";
    case protocol::BlockKind::RhythmSetup:
        return "rhythm setup";
    }
    return "";
}

// Gives the word that ContentsJson writes for an area; a value outside the listed cases gives "".
const char* AreaWord(protocol::MemoryArea area) {
    switch (area) {
    case protocol::MemoryArea::Temporary:
        return "temporary";
    case protocol::MemoryArea::Internal:
        return "internal";
    case protocol::MemoryArea::Card:
        return "card";
    }
    return "";
}

// "P03: Strings", "RHYTHM (incomplete)": the name without the spaces that pad it to its length,
// so that the mark of a block cut short stands beside it.
std::string ContentsLine(const protocol::HeldBlock& held) {
    std::string line = held.block->Label();
    // A name of only spaces has no last non-space, so only the label is printed; "Strings   "
    // becomes "P03: Strings".
    const std::size_t end = held.name.find_last_not_of(' ');
    if (held.nameGiven && end != std::string::npos)
        line += ": " + PrintedName(held.name.substr(0, end + 1));
    if (!held.Whole())
        line += " (incomplete)";
    return line;
}

// Builds the JSON text by hand, one object per held block. "given" is bytesGiven beside the
// block's full "size", so a reader can see how much of it arrived. A name that was not given is
// written as null.
std::string ContentsJson(const protocol::FileContents& contents) {
    std::string out = "{\"blocks\": [";
    bool first = true;
    for (const protocol::HeldBlock& held : contents.blocks) {
        const protocol::MemoryBlock& block = *held.block;
        const std::array<protocol::Byte, 4> a = protocol::AddressBytes(block.base);
        char address[16];
        // Formats the block's base as four hex bytes, such as "00 10 20 00": 11 characters plus
        // the terminator, which fits the 16-byte buffer.
        std::snprintf(address, sizeof address, "%02X %02X %02X %02X", a[0], a[1], a[2], a[3]);
        // A comma goes before every object but the first, so there is no trailing comma; with no
        // blocks the output is {"blocks": [ followed by a newline and ]}.
        out += first ? "\n  {" : ",\n  {";
        first = false;
        out += "\"label\": \"" + block.Label() + "\", \"kind\": \"" + KindWord(block.kind) +
               "\", \"area\": \"" + AreaWord(block.area) + "\", \"address\": \"" + address +
               "\", \"size\": " + std::to_string(block.Size()) +
               ", \"given\": " + std::to_string(held.bytesGiven) + ", \"name\": ";
        if (held.nameGiven)
            protocol::AppendJsonString(out, held.name);
        else
            out += "null";
        out += std::string(", \"complete\": ") + (held.Whole() ? "true" : "false") + "}";
    }
    out += "\n]}\n";
    return out;
}

int Contents(const std::vector<std::string>& args) {
    const ValuesAndJson split = SplitValuesAndJson(args);
    if (!split.unknownOption.empty())
        return UsageError("contents: unknown option " + PrintedName(split.unknownOption),
                          "contents");
    const std::vector<std::string>& positional = split.values;
    const bool json = split.json;
    if (positional.size() != 1)
        return UsageError("contents takes one FILE", "contents");
    const std::string& file = positional[0];
    const protocol::FileContents contents = protocol::ReadFileContents(file);
    const std::string damage =
        contents.damage.empty()
            ? std::string()
            : PrintedName(file) + " is a damaged MIDI file (" + PrintedName(contents.damage) + ")";
    // Built before the switch because both the NoData and the Ok paths print it.
    const std::string limit = std::to_string(protocol::kMaxMidiSysexMessages);
    const std::string tooMany = PrintedName(file) + " holds more than " + limit +
                                " SysEx messages, far more than a dump: only the blocks of the "
                                "first " +
                                limit + " are listed";
    switch (contents.status) {
    case protocol::FileContents::Status::CannotOpen:
        std::cerr << CannotReadText(file, contents.error) << '\n';
        return kFailureStatus;
    case protocol::FileContents::Status::NoData:
        if (contents.tooManyMessages)
            std::cerr << tooMany << '\n';
        if (!damage.empty())
            std::cerr << damage << "; no JD-990 data comes before the damage\n";
        else
            std::cerr << NoDataText(file) << '\n';
        return kFailureStatus;
    case protocol::FileContents::Status::Ok:
        break;
    }
    if (json) {
        std::cout << ContentsJson(contents);
    } else {
        for (const protocol::HeldBlock& held : contents.blocks)
            std::cout << ContentsLine(held) << '\n';
    }
    // Printed after the listing so that stdout keeps only block lines, in text or JSON.
    if (contents.tooManyMessages)
        std::cerr << tooMany << '\n';
    if (!damage.empty())
        std::cerr << damage << "; the blocks before it are listed\n";
    return FinishOutput();
}

int Files(const std::string& directory) {
    std::error_code ec;
    // The error_code overload keeps a missing path from throwing; it is reported as not a
    // directory.
    if (!std::filesystem::is_directory(directory, ec)) {
        std::cerr << "cannot list " << PrintedName(directory) << ": not a directory\n";
        return kFailureStatus;
    }
    const std::vector<std::string> names = library::ListDumpFiles(directory, &ec);
    if (ec) {
        std::cerr << "cannot list " << PrintedName(directory) << ": " << ec.message() << '\n';
        return kFailureStatus;
    }
    for (const std::string& name : names)
        std::cout << PrintedName(name) << '\n';
    return FinishOutput();
}

} // namespace

int FinishOutput() {
    std::cout.flush();
    if (!std::cout) {
        // A stream can fail without setting errno; EIO is reported then, so the message always
        // carries a reason.
        std::cerr << "cannot write the output: " << std::strerror(errno ? errno : EIO) << '\n';
        return kFailureStatus;
    }
    return 0;
}

std::filesystem::path ExecutableDir() {
    std::error_code ec;
    // Reads the /proc/self/exe link. On error the error_code overload returns an empty path, whose
    // parent is also empty.
    return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

std::filesystem::path SettingsLibraryDir(const std::string& programDir) {
    if (programDir.empty()) {
        // Without programDir, the paths come from the executable's directory; with it, both fields
        // of ProgramPaths are that directory.
        g_programPaths = ProgramPathsForExecutable(ExecutableDir());
    } else {
        g_programPaths = ProgramPaths{programDir, programDir};
    }
    g_profile.SetPath(ProgramFilePath("tessaloom.ini"));
    // The PathDef key of the device section names the library; when it is absent, the default
    // library directory of the program paths is used.
    return g_profile.GetString("device", "PathDef", g_programPaths.defaultLibraryDir.string());
}

void SayEmptyLibrary(const std::filesystem::path& directory) {
    std::cerr << "the library directory " << PrintedName(directory.string())
              << " (of the settings) holds no dump file; give DIR to look in another\n";
}

int SearchCommand(const std::vector<std::string>& args) {
    const ValuesAndProgramDir split = SplitValuesAndProgramDir(args);
    if (!split.error.empty())
        return UsageError(split.error, "search");
    const std::vector<std::string>& positional = split.values;
    if (positional.empty())
        return UsageError("search needs QUERY", "search");
    if (positional.size() > 2)
        return UsageError("search takes QUERY and at most one DIR", "search");
    // A lone QUERY means the library directory of the settings; a second value is an explicit DIR.
    const bool ofSettings = positional.size() == 1;
    const std::filesystem::path directory =
        ofSettings ? SettingsLibraryDir(split.programDir) : std::filesystem::path(positional[1]);
    std::error_code ec;
    if (!std::filesystem::is_directory(directory, ec)) {
        std::cerr << "cannot list " << PrintedName(directory.string()) << ": not a directory\n";
        return kFailureStatus;
    }
    const std::string query = library::QueryFromUtf8(positional[0]);
    const std::vector<std::string> files = library::ListDumpFiles(directory);
    // Only the settings directory gets the empty-library hint; an explicit DIR that holds no dump
    // file just yields no lines.
    if (ofSettings && files.empty())
        SayEmptyLibrary(directory);
    const library::PatchSearchResult result = library::FindPatchesInFiles(directory, files, query);
    // patch.file indexes `files`, the same list handed to FindPatchesInFiles.
    for (const library::FoundPatch& patch : result.found)
        std::cout << library::FindResultLine(PrintedName(files[patch.file]), patch,
                                             PrintedName(patch.Name()))
                  << '\n';
    // Flushed so that every hit is written before any unread-file message on stderr.
    std::cout.flush();
    // After every hit: each file that could not be read, and a failure status.
    for (const library::UnreadFile& unread : result.unread)
        std::cerr << CannotReadText((directory / files[unread.file]).string(), unread.error)
                  << '\n';
    const int status = FinishOutput();
    // Any unread file makes the command fail even when all hits were written.
    return result.unread.empty() ? status : kFailureStatus;
}

std::optional<int> RunLibraryCommand(const std::vector<std::string>& args) {
    if (args.empty())
        return std::nullopt;
    const std::string& command = args[0];
    if (command == "search")
        return SearchCommand(args);
    if (command == "show")
        return ShowCommand(args);
    if (command == "diff")
        return DiffCommand(args);
    if (command == "duplicates")
        return DuplicatesCommand(args);
    if (command == "similar")
        return SimilarCommand(args);
    if (command == "find")
        return FindCommand(args);
    if (command == "tag")
        return TagCommand(args);
    if (command == "tags")
        return TagsCommand(args);
    if (command == "contents")
        return Contents(args);
    if (command == "names" || command == "files") {
        // Both take exactly one value, and one that starts with "--" is refused rather than read
        // as a path.
        if (args.size() != 2 || args[1].rfind("--", 0) == 0)
            return UsageError(command + (command == "names" ? " takes one FILE" : " takes one DIR"),
                              command);
        return command == "names" ? Names(args[1]) : Files(args[1]);
    }
    // --help, -h and --version are recognised only when they stand alone.
    if (args.size() == 1 && (command == "--help" || command == "-h")) {
        std::cout << kUsage;
        return FinishOutput();
    }
    if (args.size() == 1 && command == "--version") {
        std::cout << "tessaloom-cli " << TESSALOOM_VERSION << '\n';
        return FinishOutput();
    }
    // Nothing, so that the caller can try its other command sets.
    return std::nullopt;
}

} // namespace tessaloom::cli
