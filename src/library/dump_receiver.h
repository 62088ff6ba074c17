#pragma once

// Receiving a bulk dump: the instrument's 64 internal patches are asked for part by part, and
// each answer of the right length is appended unchanged to a new dump file.

#include "library/transfer_control.h"
#include "midi/midi_driver.h"
#include "protocol/sysex_layout.h"

#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

namespace tessaloom::library {

// A dump file being received. It only ever grows by whole answers: an append that fails half way
// is cut back to the last whole one, so a stopped receive leaves a file of whole parts.
class DumpWriter {
public:
    DumpWriter() = default;
    ~DumpWriter();
    DumpWriter(const DumpWriter&) = delete;
    DumpWriter& operator=(const DumpWriter&) = delete;

    // Creates the file, or truncates it to empty. On failure `error` holds the system's text.
    bool Open(const std::filesystem::path& path, std::string& error);
    // Appends the bytes and pushes them to the file at once, so a full disk shows at this answer
    // and not at the end of the transfer.
    bool Append(std::span<const protocol::Byte> bytes, std::string& error);
    bool Close(std::string& error);
    bool IsOpen() const { return m_file != nullptr; }
    std::size_t Size() const { return m_size; }
    const std::filesystem::path& Path() const { return m_path; }

private:
    void CutBackToWholeAnswers();

    std::FILE* m_file = nullptr;
    std::filesystem::path m_path;
    std::size_t m_size = 0;
};

// Attempts at one part whose answers keep coming back with the wrong length.
inline constexpr int kMaxAttemptsPerPart = 10;

// The message shown when a part never came back with the right length.
std::string WrongLengthText(int patch, int part, std::size_t lastLength);

// The receiving thread's work: the 192 requests, the answers written to `file`, and the end steps.
// `inputListener` receives the MIDI input's notices (the window's relay to its own thread).
void RunDumpReceiver(TransferControl& control, DumpWriter& file, midi::MidiListener* inputListener);

} // namespace tessaloom::library
