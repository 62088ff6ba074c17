#pragma once

// What the commands that talk to MIDI ports share: their options, the ports they name, the
// console they report on and Ctrl-C.

#include "base/prompter.h"
#include "midi/midi_driver.h"

#include <atomic>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessaloom::cli {

// stderr is shared by the progress line (the transfer's thread) and the messages (any thread).
class Console {
public:
    void Progress(const std::string& line) {
        std::lock_guard lock(m_mutex);
        std::cerr << '\r' << line << std::flush;
        m_lineOpen = true;
    }
    void Message(const std::string& text) {
        std::lock_guard lock(m_mutex);
        EndLineLocked();
        std::cerr << text << '\n' << std::flush;
    }
    void EndLine() {
        std::lock_guard lock(m_mutex);
        EndLineLocked();
    }

private:
    void EndLineLocked() {
        if (m_lineOpen)
            std::cerr << '\n';
        m_lineOpen = false;
    }
    std::mutex m_mutex;
    bool m_lineOpen = false;
};

// A message of the engines as the command line says it: the window's texts that speak of its
// settings window speak of the options here; every other text as it is.
std::string CliWords(const std::string& text);

class CliPrompter : public Prompter {
public:
    explicit CliPrompter(Console& console) : m_console(console) {}

    void ShowWarning(const std::string& text) override {
        {
            std::lock_guard lock(m_mutex);
            ++m_warnings;
        }
        m_console.Message(CliWords(text));
    }
    bool AskYesNo(const std::string&) override { return false; }
    std::optional<std::string> OpenFile(const FileDialogOptions&) override { return {}; }
    std::optional<std::string> SaveFile(const FileDialogOptions&) override { return {}; }
    std::optional<std::string> ChooseDirectory(const std::string&) override { return {}; }

    int Warnings() const {
        std::lock_guard lock(m_mutex);
        return m_warnings;
    }

private:
    Console& m_console;
    mutable std::mutex m_mutex;
    int m_warnings = 0;
};

struct Options {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;
    std::vector<std::string> flags; // options without a value
    std::string error;              // a wrong command line: an unknown option, a missing value
};

Options ParseOptions(const std::vector<std::string>& args);

std::optional<int> IntOption(const Options& options, const std::string& name, int defaultValue,
                             int low, int high);

std::shared_ptr<midi::MidiDriver> MakeDriver(const Options& options, std::string& error);

// A script must never talk to another port than the one it names, so unlike the window's
// settings there is no fall-back to the first device.
std::optional<std::string> ResolvePort(const std::vector<std::string>& names,
                                       const std::string& wanted, const char* kind);

extern std::atomic<bool> g_interrupted;

extern "C" void OnInterrupt(int);

} // namespace tessaloom::cli
