// tessaloom-cli: the librarian's engines for scripts, without the window. A nightly backup of the
// instrument is one `receive`; restoring it one `send`. It links no Qt: the engines use only the
// standard library, and the ports' notices are served by the main thread while it waits.

#include "audition_commands.h"
#include "bank_commands.h"
#include "library_commands.h"
#include "midi/precise_timing.h"
#include "midi_options.h"
#include "printed_name.h"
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
    if (args.empty()) {
        std::cerr << kUsage;
        return kUsageStatus;
    }
    tessaloom::midi::UsePreciseTimers();
    if (args[0] == "bank")
        return tessaloom::cli::BankCommand(args);
    const std::string& command = args[0];
    const bool known = command == "ports" || command == "send" || command == "receive" ||
                       command == "audition" || command == "preview" || command == "record";
    if (!known)
        return UsageError("unknown command " + PrintedName(command));
    const Options options = ParseOptions(args);
    if (!options.error.empty())
        return UsageError(command + ": " + options.error, command);
    if (command == "ports") {
        if (options.positional.size() != 1)
            return UsageError("ports takes no value, only --api", command);
        return Ports(options);
    }
    if (command == "send" || command == "receive")
        return Transfer(options, command == "receive");
    if (command == "audition")
        return Audition(options);
    if (command == "preview")
        return Preview(options);
    return Record(options);
}
