#pragma once

// The arguments of a command that takes plain values and "--program-dir DIR" (search,
// duplicates): the values in their order and the directory, or nothing for any other option.

#include <optional>
#include <string>
#include <vector>

namespace tessaloom::cli {

struct ValuesAndProgramDir {
    std::vector<std::string> values;
    std::string programDir;
};

// args[0] is the command's name.
inline std::optional<ValuesAndProgramDir>
SplitValuesAndProgramDir(const std::vector<std::string>& args) {
    ValuesAndProgramDir split;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--program-dir" && i + 1 < args.size())
            split.programDir = args[++i];
        else if (args[i].rfind("--", 0) == 0)
            return std::nullopt;
        else
            split.values.push_back(args[i]);
    }
    return split;
}

} // namespace tessaloom::cli
