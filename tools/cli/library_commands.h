#pragma once

// The commands of tessaloom-cli that only read the library's files: `names`, `contents`, `files`,
// `search`, `show`, `diff`, `duplicates`, `tag` and `tags`, with --help and --version.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaloom::cli {

// The status of the command `args` names (args[0]), once it has run; nothing when it is none of
// these commands.
std::optional<int> RunLibraryCommand(const std::vector<std::string>& args);

// search QUERY [DIR] [--program-dir D]: the result lines of Find over the dump files of DIR, or
// of the library directory of the settings.
int SearchCommand(const std::vector<std::string>& args);

// Says on stderr that the library directory of the settings, searched because no DIR was
// given, holds no dump file.
void SayEmptyLibrary(const std::filesystem::path& directory);

// What was printed must have reached its destination (a full disk, a closed pipe): a script
// that reads the output must not take a cut list for the whole one. 0, or 1 after saying why.
int FinishOutput();

// The directory of this program's own file.
std::filesystem::path ExecutableDir();

// The library directory that the window's settings name: those of `programDir`, or of the
// program's own directory (the rule for this executable's directory) when it is empty. Sets the
// program's paths and settings file accordingly.
std::filesystem::path SettingsLibraryDir(const std::string& programDir);

} // namespace tessaloom::cli
