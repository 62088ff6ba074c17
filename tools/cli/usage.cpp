/*
 * Cuts one command's entry out of the kUsage text for error messages. UsageError prints the fault,
 * then that entry or a pointer to --help, and returns kUsageStatus.
 */
#include "usage.h"

#include <algorithm>
#include <iostream>

namespace tessaloom::cli {

// Walks kUsage line by line. A line whose 7-character indent is "usage: " or seven spaces,
// followed by "tessaloom-cli ", starts an entry. The entry is kept when its next word is exactly
// the command, so "tag" does not match a "tags" line. Following indented lines that start with '['
// continue a kept entry, and any other line ends it.
std::string CommandUsage(std::string_view command) {
    constexpr std::string_view kFirst = "usage: ";
    constexpr std::string_view kOther = "       ";
    constexpr std::string_view kProgram = "tessaloom-cli ";
    const std::string_view usage = kUsage;
    std::string lines;
    bool inCommand = false;
    for (std::size_t at = 0; at < usage.size();) {
        // For the last line with no '\n', find returns npos, min makes end the text's size, and at
        // then passes the end, which stops the loop.
        const std::size_t end = std::min(usage.find('\n', at), usage.size());
        const std::string_view line = usage.substr(at, end - at);
        at = end + 1;
        const std::string_view indent = line.substr(0, kFirst.size());
        if ((indent == kFirst || indent == kOther) &&
            line.substr(kFirst.size()).starts_with(kProgram)) {
            const std::string_view rest = line.substr(kFirst.size() + kProgram.size());
            inCommand = rest.starts_with(command) &&
                        (rest.size() == command.size() || rest[command.size()] == ' ');
            if (inCommand)
                lines += std::string(kFirst) + std::string(line.substr(kFirst.size())) + '\n';
        } else if (inCommand && line.starts_with(kOther) &&
                   line.find_first_not_of(' ') != std::string_view::npos &&
                   line[line.find_first_not_of(' ')] == '[') {
            lines += std::string(line) + '\n';
        } else {
            inCommand = false;
        }
    }
    return lines;
}

int UsageError(const std::string& fault, std::string_view command) {
    std::cerr << fault << '\n';
    if (!command.empty())
        std::cerr << CommandUsage(command);
    else
        std::cerr << "see tessaloom-cli --help\n";
    return kUsageStatus;
}

} // namespace tessaloom::cli
