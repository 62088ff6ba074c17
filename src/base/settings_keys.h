#pragma once

// Every key of the settings file, with its section and its default, in one table. The program
// reads and writes its settings only through these entries, so a key's spelling (the file keeps
// the historic "MidiChanel") and its default live in one place.
//
// Numbers are kept as read: a hand-edited value outside the key's range is shown as it stands
// (the preview labels), but every use brings it into the range first (Clamp), so no arithmetic on
// a stored number can overflow and no pause or MIDI byte is ever made from an absurd value.

#include "base/profile_file.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tessaloom::settings {

struct IntKey {
    const char* section;
    const char* key;
    int defaultValue;
    int minimum; // the range in which the program uses the value
    int maximum;
    // Where the default depends on other settings: gives it in place of defaultValue.
    int (*defaultFromSettings)() = nullptr;
};

struct TextKey {
    const char* section;
    const char* key;
    const char* defaultValue; // a caller may give another (a path known only at run time)
};

inline constexpr const char* kDeviceSection = "device";
inline constexpr const char* kConfigSection = "config";

inline constexpr TextKey kMidiIn{kDeviceSection, "MidiIn", "<none>"};
inline constexpr TextKey kMidiOut{kDeviceSection, "MidiOut", "<none>"};
inline constexpr IntKey kMidiChannel{kDeviceSection, "MidiChanel", 1, 1, 16};
inline constexpr IntKey kMidiId{kDeviceSection, "MidiID", 17, 1, 128};
// 0 (slow) to 6 (fast) in the settings dialog; 7 and 8 come only from the file (8: no pause).
inline constexpr IntKey kMidiTiming{kDeviceSection, "MidiTiming", 2, 0, 8};
// Default: the program's default library directory (program_paths.h).
inline constexpr TextKey kLibraryDir{kDeviceSection, "PathDef", ""};

inline constexpr IntKey kPreviewRange{kConfigSection, "par_Range", 4, 1, 6};
inline constexpr IntKey kPreviewVelocity{kConfigSection, "par_Velo", 100, 40, 127};
inline constexpr IntKey kPreviewTempo{kConfigSection, "par_Tempo", 140, 40, 200};
// 0 one note, 1 arpeggio, 2..9 custom motifs 1..8.
inline constexpr IntKey kPreviewType{kConfigSection, "par_Motif", 0, 0, 9};
inline constexpr IntKey kAutoPreview{kConfigSection, "par_TestSel", 1, 0, 1};
inline constexpr TextKey kLastSentFile{kConfigSection, "DerPath", ""};
// The size and time stamp DerPath's file had when it was sent or received: "SIZE NANOSECONDS".
inline constexpr TextKey kLastSentStamp{kConfigSection, "DerStamp", ""};
// 1 once the user ticked "Do not ask again" under the question before a send.
inline constexpr IntKey kDontAskBeforeSend{kConfigSection, "SendNoAsk", 0, 0, 1};
// 1 while "Verify after sending" is ticked under that question: a send from the window reads
// every patch back and writes again what did not arrive. Until the user has answered the
// question, it is on whenever a MIDI input is chosen: a loaded JACK server in asynchronous mode
// drops messages without a word, and only reading the patches back finds that out.
int VerifyAfterSendDefault();
inline constexpr IntKey kVerifyAfterSend{kConfigSection,         "SendVerify", 0, 0, 1,
                                         &VerifyAfterSendDefault};
// The file names of the banks saved when the program was made to end with changes in it that were
// loaded in the Bank Builder since, separated by '/': a start names every other one.
inline constexpr TextKey kRecoveredBanksLoaded{kConfigSection, "RecoveredLoaded", ""};

// The value brought into the key's range, for the place where it is used.
constexpr int Clamp(const IntKey& key, int value) {
    return std::clamp(value, key.minimum, key.maximum);
}

// The stored number as an int, as read (a number beyond an int's range gives the nearest int);
// the key's default when the file, section or key is missing.
int Read(const IntKey& key);
// As Read, then clamped into the key's range.
int ReadClamped(const IntKey& key);
std::string Read(const TextKey& key);
std::string Read(const TextKey& key, const std::string& defaultValue);

// Failures are not reported to callers: false tells only the tests.
bool Write(const IntKey& key, int value);
bool Write(const TextKey& key, const std::string& value);

// A key and the value to store, for Write of several keys at once.
ProfileEntry Entry(const IntKey& key, int value);
ProfileEntry Entry(const TextKey& key, const std::string& value);
// Every entry in one replacement of the file: all of them are stored or none.
bool Write(const std::vector<ProfileEntry>& entries);

} // namespace tessaloom::settings
