#pragma once

// The benchmarks' prompter: warnings go to stderr, questions are answered No and dialogs are
// cancelled, so that a run never waits for a user.

#include "base/prompter.h"

#include <cstdio>
#include <optional>
#include <string>

namespace tessaloom::bench {

class SilentPrompter : public Prompter {
public:
    void ShowWarning(const std::string& text) override {
        std::fprintf(stderr, "warning: %s\n", text.c_str());
    }
    bool AskYesNo(const std::string&) override { return false; }
    std::optional<std::string> OpenFile(const FileDialogOptions&) override { return {}; }
    std::optional<std::string> SaveFile(const FileDialogOptions&) override { return {}; }
    std::optional<std::string> ChooseDirectory(const std::string&) override { return {}; }
};

} // namespace tessaloom::bench
