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

private:
    void SetListedFile(std::filesystem::path path);
    void WatchLibraryDirectory();
    // After a change in the directory: the list again, the same file and patch selected.
    void RefreshKeepingSelection();

    QListWidget* m_fileList;
    QListWidget* m_patchList;
    QGroupBox* m_fileGroup;
    QLabel* m_lastFileLabel;
    std::filesystem::path m_listedFile;
    QFileSystemWatcher m_watcher;
    // Merges a burst of changes (a file being written) into one refresh.
    QTimer m_refreshDelay;
};

} // namespace tessaloom::library
