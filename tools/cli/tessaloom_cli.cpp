// tessaloom-cli-full: every command of tessaloom-cli, with Qt and the MIDI system loaded.
// tessaloom-cli runs the commands that only read files itself and becomes this program for the
// others (see main.cpp): the transfers, auditions, previews, recordings, ports and bank.

#include "audition_commands.h"
#include "bank_commands.h"
#include "library_commands.h"
#include "midi/precise_timing.h"
#include "midi_options.h"
#include "transfer_commands.h"
#include "usage.h"

#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tessaloom;
using namespace tessaloom::cli;

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const std::optional<int> status = tessaloom::cli::RunLibraryCommand(args))
        return *status;
    tessaloom::midi::UsePreciseTimers();
    if (!args.empty() && args[0] == "bank")
        return tessaloom::cli::BankCommand(args);
    const std::optional<Options> options = ParseOptions(args);
    if (!options || options->positional.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string& command = options->positional[0];
    if (command == "ports" && options->positional.size() == 1)
        return Ports(*options);
    if (command == "send" || command == "receive")
        return Transfer(argc, argv, *options, command == "receive");
    if (command == "audition")
        return Audition(argc, argv, *options);
    if (command == "preview")
        return Preview(argc, argv, *options);
    if (command == "record")
        return Record(argc, argv, *options);
    std::cerr << kUsage;
    return 2;
}
