#pragma once

// tessaloom-cli's `show`, `diff` and `duplicates`: what a patch holds, how two patches differ,
// and which patches of the library share a sound.

#include <string>
#include <vector>

namespace tessaloom::cli {

// args[0] is the command's name.
// show FILE PATCH [--json]: the patch's sheet.
int ShowCommand(const std::vector<std::string>& args);
// diff FILE:PATCH FILE:PATCH: the differing parameters; 0 same sound, 1 different, 2 error.
int DiffCommand(const std::vector<std::string>& args);
// duplicates [DIR] [--program-dir D]: the groups of patches sharing a sound.
int DuplicatesCommand(const std::vector<std::string>& args);
// similar FILE PATCH [DIR] [--count N] [--program-dir D]: the library's patches nearest in sound.
int SimilarCommand(const std::vector<std::string>& args);
// find [DIR] CONDITION... [--program-dir D]: the library's patches whose parameters meet them all.
int FindCommand(const std::vector<std::string>& args);

} // namespace tessaloom::cli
