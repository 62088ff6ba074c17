#pragma once

// tessaloom-cli's `tag` and `tags`: the tags, favourite mark and note kept about a patch's sound,
// and the patches of the library whose sounds have tags.

#include <string>
#include <vector>

namespace tessaloom::cli {

// args[0] is the command's name.
// tag FILE PATCH [+TAG|-TAG|+favourite|-favourite|--note TEXT]... [--program-dir D]: changes
// what is kept about the patch's sound, in one step, and prints what is kept then, with the tags
// its name suggests.
int TagCommand(const std::vector<std::string>& args);
// tags [TAG] [DIR] [--program-dir D]: FILE<TAB>NN- NAME<TAB>TAG,TAG for every patch of DIR (or of
// the library directory) whose sound has tags (that tag). tags --export FILE | --import FILE.
int TagsCommand(const std::vector<std::string>& args);

} // namespace tessaloom::cli
