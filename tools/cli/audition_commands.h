#pragma once

// tessaloom-cli's `audition`, `preview` and `record`: the window's engines for one patch, one
// preview or one recording.

#include "midi_options.h"

namespace tessaloom::cli {

int Audition(const Options& options);

int Preview(const Options& options);

int Record(const Options& options);

} // namespace tessaloom::cli
