#pragma once

// What the main window remembers from one run to the next: its size, place and state (maximized),
// the sizes its splitters give their panes, whether the Patch Sheet is open and where, the
// selected file and patch, and the Find query. All of it is kept in a section of its own of the
// settings file, stored at shutdown in one write and restored at the end of the start-up.
//
// Every entry is taken on its own: a missing or damaged one (text that is no geometry, a file that
// has gone, a patch the file does not hold) leaves that part as a first start has it. Restoring
// selects the file and patch as a program's choice: nothing sounds at start-up.
//
// Splitters are found by their object name anywhere under the window, so a pane added later is
// remembered without a change here; one without a name is not remembered.

#include "base/profile_file.h"

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tessaloom::ui {

class CLibrarianDlg;

inline constexpr const char* kWindowSection = "Window";

// The keys of the section; a splitter's key is its object name.
namespace window_keys {
inline constexpr const char* kGeometry = "Geometry"; // base64 of QWidget::saveGeometry
inline constexpr const char* kSheetOpen = "SheetOpen";
inline constexpr const char* kSheetFloating = "SheetFloating"; // 1: a window of its own
inline constexpr const char* kSheetGeometry = "SheetGeometry";
inline constexpr const char* kFile = "File";   // full path of the selected file
inline constexpr const char* kPatch = "Patch"; // 0 for "11"; empty when no patch was selected
inline constexpr const char* kFindQuery = "FindQuery";
} // namespace window_keys

struct WindowState {
    QByteArray geometry;
    // Object name and QSplitter::saveState of each named splitter.
    std::vector<std::pair<QString, QByteArray>> splitters;
    bool sheetOpen = false;
    bool sheetFloating = false;
    QByteArray sheetGeometry; // only while the sheet is a window of its own
    std::filesystem::path file;
    int patch = -1;
    QString findQuery;
};

WindowState CaptureWindowState(CLibrarianDlg& window);
// The entries of the settings file that hold `state`.
std::vector<ProfileEntry> WindowStateEntries(const WindowState& state);
// Stores the window as it is now, in one write of the settings file. False when it was not
// stored (the settings file tells the user once).
bool SaveWindowState(CLibrarianDlg& window);
// Reads the section and brings back whatever of it is whole; for the end of the start-up, after
// the library is listed.
void RestoreWindowState(CLibrarianDlg& window);

} // namespace tessaloom::ui
