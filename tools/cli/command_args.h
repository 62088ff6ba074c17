#pragma once

// The arguments of a command that takes plain values and "--program-dir DIR" (search,
// duplicates): the values in their order and the directory, or what is wrong with them.

#include <string>
#include <vector>

namespace tessaloom::cli {

struct ValuesAndProgramDir {
    std::vector<std::string> values;
    std::string programDir;
    std::string error; // a wrong command line: an unknown option, or --program-dir without D
};

// args[0] is the command's name.
inline ValuesAndProgramDir SplitValuesAndProgramDir(const std::vector<std::string>& args) {
    ValuesAndProgramDir split;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--program-dir") {
            if (i + 1 >= args.size()) {
                split.error = args[0] + ": --program-dir needs a directory";
                return split;
            }
            split.programDir = args[++i];
        } else if (args[i].rfind("--", 0) == 0) {
            split.error = args[0] + ": unknown option " + args[i];
            return split;
        } else {
            split.values.push_back(args[i]);
        }
    }
    return split;
}

// The arguments of a command that takes plain values and "--json" (show, contents).
struct ValuesAndJson {
    std::vector<std::string> values;
    bool json = false;
    std::string unknownOption; // the first option that is neither, as given
};

// args[0] is the command's name.
inline ValuesAndJson SplitValuesAndJson(const std::vector<std::string>& args) {
    ValuesAndJson split;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--json") {
            split.json = true;
        } else if (args[i].rfind("--", 0) == 0) {
            split.unknownOption = args[i];
            return split;
        } else {
            split.values.push_back(args[i]);
        }
    }
    return split;
}

} // namespace tessaloom::cli
