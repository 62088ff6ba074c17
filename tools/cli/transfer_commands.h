#pragma once

// tessaloom-cli's `ports`, `send` and `receive`: the MIDI ports, and the window's transfers for
// scripts.

#include "midi_options.h"

namespace tessaloom::cli {

int Ports(const Options& options);

int Transfer(const Options& options, bool receive);

} // namespace tessaloom::cli
