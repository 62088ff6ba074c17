#pragma once

// tessaloom-cli's `search` and `bank` commands: the window's Find and bank builder for scripts.

#include <string>
#include <vector>

namespace tessaloom::cli {

// args[0] is the command's name.
// search QUERY [DIR] [--program-dir D]: the result lines of Find over the dump files of DIR, or
// of the library directory of the settings.
int SearchCommand(const std::vector<std::string>& args);
// bank OUT [--load FILE] [--set SLOT=FILE:PATCH]... [--name SLOT=NAME]... [--device-id N]: a
// bank built as the window builds it, saved with the window's saver.
int BankCommand(const std::vector<std::string>& args);

} // namespace tessaloom::cli
