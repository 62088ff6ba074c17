#pragma once

// tessaloom-cli's `audition`, `preview` and `record`: the window's engines for one patch, one
// preview or one recording.

#include "midi_options.h"

namespace tessaloom::cli {

int Audition(int argc, char** argv, const Options& options);

int Preview(int argc, char** argv, const Options& options);

int Record(int argc, char** argv, const Options& options);

} // namespace tessaloom::cli
