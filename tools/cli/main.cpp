// tessaloom-cli: the librarian's engines for scripts, without the window. A nightly backup of the
// instrument is one `receive`; restoring it one `send`.
//
// The commands that only read the library's files (names, files, search, show, diff,
// duplicates) run in this program, which loads neither Qt nor a MIDI system: a script that runs
// them over a library again and again pays about a millisecond to start each, not the ten or more
// that loading those libraries costs. Every other command becomes tessaloom-cli-full (exec: the
// same process, arguments, output and exit status), which holds all of them.

#include "library_commands.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Where tessaloom-cli-full is: as installed, or beside this program in the build tree. Found from
// this program's own file, never from the search path or the environment.
std::vector<std::filesystem::path> FullToolPlaces() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    const std::filesystem::path dir = exe.parent_path();
    return {(dir / TESSALOOM_FULL_CLI_FROM_BINDIR).lexically_normal(), dir / "tessaloom-cli-full"};
}

// Returns only when no place holds a program that starts.
int RunFullTool(char** argv) {
    std::optional<std::filesystem::path> failed;
    int failure = ENOENT;
    for (const std::filesystem::path& place : FullToolPlaces()) {
        ::execv(place.c_str(), argv);
        if (errno != ENOENT && !failed) {
            failed = place;
            failure = errno;
        }
    }
    if (failed)
        std::cerr << "tessaloom-cli: cannot start " << failed->string() << ": "
                  << std::strerror(failure) << '\n';
    else
        std::cerr << "tessaloom-cli: the program for this command (tessaloom-cli-full) is not "
                     "installed beside tessaloom-cli; install Tessaloom again\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const std::optional<int> status = tessaloom::cli::RunLibraryCommand(args))
        return *status;
    return RunFullTool(argv);
}
