#pragma once

// The file list's context menu (list 1001): Show in File Manager, Rename..., Duplicate, Move to
// Trash and Copy Path, each on the selected file of the library view. Nothing here overwrites or
// deletes a file: a rename or a copy to a name that exists is refused, and a file the desktop
// cannot put in its trash stays where it is. The file a send or receive is using is neither
// renamed nor put in the trash while it runs. After each action the list shows the directory as
// it is, with the file the action made (or the one that took the trashed file's row) selected,
// as a program's choice: nothing is auditioned.

#include "library/ui/library_view.h"

#include <QAction>
#include <QDialog>
#include <QList>
#include <QListWidget>

#include <filesystem>
#include <functional>
#include <string>

namespace tessaloom::library {

inline constexpr const char* kShowInFileManagerText = "Show in File Manager";
inline constexpr const char* kRenameFileText = "Rename...";
inline constexpr const char* kDuplicateFileText = "Duplicate";
inline constexpr const char* kTrashFileText = "Move to Trash";
inline constexpr const char* kCopyPathText = "Copy Path";

// The name of the first copy of `file` that does not exist in its folder: "pads copy.syx", then
// "pads copy 2.syx", "pads copy 3.syx"...
std::filesystem::path DuplicateName(const std::filesystem::path& file);

// Why `name` cannot be the new name of a file in `directory` ("" when it can): empty, "." or "..",
// a name holding '/' or a NUL, or the name of a file that exists. The text says what to do.
std::string NewFileNameProblem(const std::filesystem::path& directory, const std::string& name);

// Renames `from` to `to` in one step, never replacing a file of that name (it fails with "File
// exists" instead). False with the system's text otherwise.
bool RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                            std::string& error);

class FileListMenu {
public:
    FileListMenu(QDialog* window, LibraryView& library);

    // The file a send or receive is using now; empty when none runs.
    void SetFileInTransfer(std::function<std::filesystem::path()> file) {
        m_fileInTransfer = std::move(file);
    }

    // Each returns whether it did what it says; a refusal or a failure tells the user why.
    // Opens the library folder in the desktop's file manager.
    bool ShowLibraryInFileManager();
    // Asks for a new name of the selected file and renames it. A name typed without the dump
    // extension keeps the file's own, so that the file stays in the list. The last-sent file stays
    // the last-sent file under its new name.
    bool RenameSelectedFile();
    // Copies the selected file to DuplicateName's name.
    bool DuplicateSelectedFile();
    // Puts the selected file in the desktop's trash.
    bool TrashSelectedFile();
    // Puts the selected file's full path on the clipboard.
    bool CopySelectedPath();

    // The menu's entries in their order, for a menu bar to show as well.
    const QList<QAction*>& Actions() const { return m_actions; }
    QAction* ShowInFileManagerAction() const { return m_actions.at(0); }

private:
    // The selected file; empty when none is (the entries then do nothing).
    std::filesystem::path SelectedFile() const;
    // True, having told the user, when `file` is the one a send or receive is using.
    bool RefuseWhileInTransfer(const std::filesystem::path& file, const char* what) const;
    void Warn(const std::string& text) const;

    QListWidget* m_fileList;
    LibraryView& m_library;
    std::function<std::filesystem::path()> m_fileInTransfer;
    QList<QAction*> m_actions;
};

} // namespace tessaloom::library
