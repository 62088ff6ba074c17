#include "base/prompter.h"

namespace tessaloom {

Prompter* g_prompter = nullptr;

} // namespace tessaloom
