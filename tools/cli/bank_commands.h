#pragma once

// tessaloom-cli's `bank` command: the window's bank builder for scripts.

#include <string>
#include <vector>

namespace tessaloom::cli {

// args[0] is the command's name.
// bank OUT [--load FILE] [--set SLOT=FILE:PATCH]... [--name SLOT=NAME]... [--device-id N]: a
// bank built as the window builds it, saved with the window's saver.
int BankCommand(const std::vector<std::string>& args);

} // namespace tessaloom::cli
