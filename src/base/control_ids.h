#pragma once

// Numeric IDs of the controls of the main window (dialog 102), the MIDI settings dialog (130), the
// "Change Name" dialog (131) and the About box (100).

namespace tessaloom::ids {

inline constexpr int kOk = 1; // the main window's Quit button, the dialogs' OK
inline constexpr int kCancel = 2;

// Main window.
inline constexpr int kMidiSettingsButton = 1000;
inline constexpr int kFileList = 1001;
inline constexpr int kPatchList = 1002;
inline constexpr int kSendButton = 1003;
inline constexpr int kSetDirectoryButton = 1004;
inline constexpr int kFindButton = 1005;
inline constexpr int kReceiveButton = 1006;
inline constexpr int kProgress = 1007;
inline constexpr int kFileGroup = 1008;
inline constexpr int kAboutButton = 1010;
inline constexpr int kVelocitySlider = 1013;
inline constexpr int kTempoSlider = 1015;
inline constexpr int kRangeSlider = 1016;
inline constexpr int kPreviewType = 1017;
inline constexpr int kAutoPreview = 1018;
inline constexpr int kPreviewButton = 1019;
inline constexpr int kFindResults = 1021;
inline constexpr int kFindEdit = 1022;
inline constexpr int kLastFileLabel = 1023;
inline constexpr int kBankTree = 1028;
inline constexpr int kSetSlotButton = 1029;
inline constexpr int kSaveBankButton = 1031;
inline constexpr int kClearBankButton = 1032;
inline constexpr int kRenameSlotButton = 1033;
inline constexpr int kLoadBankButton = 1034;
inline constexpr int kRangeLabel = 1035;
inline constexpr int kVelocityLabel = 1036;
inline constexpr int kTempoLabel = 1037;
inline constexpr int kLogo = 1038;
inline constexpr int kRecordButton = 1039;
inline constexpr int kTransferStatus = 1040; // how the last transfer ended
inline constexpr int kFindCount = 1042;      // what the last search found

// MIDI settings dialog.
inline constexpr int kMidiInList = 1017;
inline constexpr int kMidiOutList = 1019;
inline constexpr int kChannelList = 1021;
inline constexpr int kDeviceIdEdit = 1030;
inline constexpr int kTimingSlider = 1041;
inline constexpr int kAskBeforeSendCheck = 1044;
inline constexpr int kTimingPauseLabel = 1043; // the pause after each message at the timing shown

// "Change Name" dialog.
inline constexpr int kNameEdit = 1030;
inline constexpr int kAutoCapsButton = 1000;

// About box.
inline constexpr int kVersionLine = 1101;

// Resources.
inline constexpr int kAboutDialog = 100;
inline constexpr int kMainDialog = 102;
inline constexpr int kMidiSettingsDialog = 130;
inline constexpr int kChangeNameDialog = 131;
inline constexpr int kAboutBitmap = 130;
inline constexpr int kLogoBitmap = 132;

} // namespace tessaloom::ids
