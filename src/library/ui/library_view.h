#pragma once

// The left part of the main window: the dump files of the library directory (list 1001), the
// patches of the selected file (list 1002), the path of the listed file (caption of group box
// 1008) and the file last sent or received (text 1023). No operation here shows a message: a
// directory or file that cannot be read gives empty lists. The library directory is watched, so
// files saved or copied into it from elsewhere appear at once.

#include <QDialog>
#include <QFileSystemWatcher>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QTimer>

#include <filesystem>
#include <string>

namespace tessaloom::library {

// The caption of group box 1008 when no file's patches are listed.
inline constexpr const char* kNoFileCaption = "<None>";
// Shown in the file list while the library directory holds no dump file.
inline constexpr const char* kEmptyLibraryHint =
    "No dump files here: Receive from the instrument or Set Directory...";
// The patch list shows a whole dump as the instrument's groups: 4 columns of 16 (11-28, 31-48...).
inline constexpr int kPatchListColumns = 4;
inline constexpr int kPatchListRows = 16;

class LibraryView {
public:
    explicit LibraryView(QDialog* window);

    // Lists the dump files of g_libraryDir, selects the first and lists its patches.
    void RefreshFileList();
    // Lists the patches of the file selected in list 1001, and shows its path in the caption:
    // "<None>" when no file is selected or the file cannot be read.
    void RefreshPatchList();
    // Selects the first file whose name begins with the file name of g_lastSentFile (letters
    // compared without regard to case) and lists its patches.
    void SelectLastSentFile();
    // Asks for a folder; the chosen one becomes the library directory, stored as PathDef.
    void SetLibraryDirectory();

    // No file listed yet: the caption of group box 1008 becomes "<None>".
    void ShowNoListedFile();
    // The file whose patches are listed, as the caption of group box 1008 shows it; empty when
    // the caption reads "<None>".
    const std::filesystem::path& ListedFilePath() const { return m_listedFile; }
    // Shows g_lastSentFile in text 1023, shortened in the middle when it is too long, the whole
    // path as the tooltip.
    void ShowLastSentFile();
    // g_lastSentFile becomes path, stored as DerPath, and text 1023 shows it.
    void SetLastSentFile(const std::string& path);
    // Selects entry 0 of the patch list, without the notification a user's choice gives.
    void SelectFirstPatch();
    // The file name of a row of list 1001 as the system's bytes, which its text may not hold.
    std::string FileNameAt(int row) const;

    // The patch list's columns share its width (4 of them, none narrower than a full name) and
    // its rows its height (16 to a column); for after the list's size changed.
    void FitPatchColumns();
    // The size at which the patch list shows 4 columns of full names, 16 to a column, without
    // scrolling.
    QSize PatchListSizeForAllNames() const;
    // Whether the empty library's hint is shown over the file list.
    bool ShowsEmptyLibraryHint() const { return m_emptyHint->isVisibleTo(m_fileList); }

private:
    void SetListedFile(std::filesystem::path path);
    int MinimumPatchColumnWidth() const;
    void PlaceEmptyHint();
    void WatchLibraryDirectory();
    // After a change in the directory: the list again, the same file and patch selected.
    void RefreshKeepingSelection();

    QListWidget* m_fileList;
    QListWidget* m_patchList;
    QGroupBox* m_fileGroup;
    QLabel* m_lastFileLabel;
    // Over the file list, not in it: the list holds only files, whatever looks at its rows.
    QLabel* m_emptyHint;
    std::filesystem::path m_listedFile;
    QFileSystemWatcher m_watcher;
    // Merges a burst of changes (a file being written) into one refresh.
    QTimer m_refreshDelay;
};

} // namespace tessaloom::library
