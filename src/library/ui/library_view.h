#pragma once

// The left part of the main window: the dump files of the library directory (list 1001), the
// patches of the selected file (list 1002), the path of the listed file (caption of group box
// 1008) and the file last sent or received (text 1023). No operation here shows a message: a
// directory or file that cannot be read gives empty lists.

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>

#include <string>

namespace tessaloom::library {

// The caption of group box 1008 when no file's patches are listed.
inline constexpr const char* kNoFileCaption = "<None>";

class LibraryView {
public:
    explicit LibraryView(QDialog* window);

    // Lists the dump files of g_libraryDir, selects the first and lists its patches.
    void RefreshFileList();
    // Lists the patches of the file selected in list 1001.
    void RefreshPatchList();
    // Selects the first file whose name begins with the file name of g_lastSentFile (letters
    // compared without regard to case) and lists its patches.
    void SelectLastSentFile();
    // Asks for a folder; the chosen one becomes the library directory, stored as PathDef.
    void SetLibraryDirectory();

    // No file listed yet: the caption of group box 1008 becomes "<None>".
    void ShowNoListedFile();
    // The caption of group box 1008: the full path of the listed file, or "<None>".
    std::string ListedFilePath() const;
    // Shows g_lastSentFile in text 1023.
    void ShowLastSentFile();
    // g_lastSentFile becomes path, stored as DerPath, and text 1023 shows it.
    void SetLastSentFile(const std::string& path);
    // Selects entry 0 of the patch list, without the notification a user's choice gives.
    void SelectFirstPatch();

private:
    void SetListedFile(const QString& caption);

    QListWidget* m_fileList;
    QListWidget* m_patchList;
    QGroupBox* m_fileGroup;
    QLabel* m_lastFileLabel;
};

} // namespace tessaloom::library
