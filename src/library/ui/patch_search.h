#pragma once

// The "Find Patch" group of the main window: the query box (edit 1022), Find (button 1005) and
// the result list (list box 1021). Find lists every patch of every file of the file list whose
// name contains the query; choosing a result opens its file in the library view, selects the
// patch and auditions it. The search runs on the window's thread and keeps no index. Each result
// line keeps the place it stands for as data: its text is only shown, never read back.

#include "library/patch_finder.h"
#include "library/ui/library_view.h"

#include <QDialog>
#include <QLineEdit>
#include <QListWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaloom::library {

// The result line of a file Find could not read: the file name, a tab, this and the reason.
inline constexpr const char* kUnreadFileText = "could not be read: ";
// The progress area's note after a search that could not read `count` files (count > 0).
std::string UnreadFilesNote(std::size_t count);

class PatchSearch {
public:
    PatchSearch(QDialog* window, LibraryView& library);

    // Loads a patch of a library file into the instrument's temporary patch area with Data Set
    // messages (also for the last-sent file) and starts the preview when auto-preview is on.
    void SetAuditionFilePatch(std::function<void(const PatchPlace&)> audition) {
        m_auditionFilePatch = std::move(audition);
    }

    // Button "Find". With an empty file list nothing happens and the old results stay. A file
    // that cannot be read does not end the search: after the hits, each such file has a line
    // with the reason (a line that stands for no patch), and the progress area says how many.
    void FindPatches();
    // A change of the result list's selection: selects the result's file in the file list, lists
    // its patches, selects the patch without the audition a user's choice gives, and auditions
    // it. A result whose file is no longer listed changes nothing and sounds nothing.
    void OnFindResultSelected();
    // The place a line of the result list stands for; none for an item that is not a line of
    // the last search.
    std::optional<PatchPlace> ResultOf(const QListWidgetItem* item) const;

private:
    QDialog* m_window;
    QLineEdit* m_queryEdit;
    QListWidget* m_findResults;
    LibraryView& m_library;
    std::function<void(const PatchPlace&)> m_auditionFilePatch;
    // The last search: the files it read, as full paths, and its hits, which point into them.
    // Each result line's item holds the position of its hit.
    std::vector<std::filesystem::path> m_searchedFiles;
    std::vector<FoundPatch> m_found;
    // The progress area's note of the last search, when it had one.
    QString m_note;
};

} // namespace tessaloom::library
