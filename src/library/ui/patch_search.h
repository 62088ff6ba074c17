#pragma once

// The "Find Patch" group of the main window: the query box (edit 1022), Find (button 1005) and
// the result list (list box 1021). Find lists every patch of every file of the file list whose
// name contains the query; choosing a result opens its file in the library view, selects the
// patch and auditions it. The search runs on the window's thread and keeps no index.

#include "library/ui/library_view.h"

#include <QDialog>
#include <QLineEdit>
#include <QListWidget>

#include <functional>
#include <string>

namespace tessaloom::library {

class PatchSearch {
public:
    PatchSearch(QDialog* window, LibraryView& library);

    // Loads patch `index` of a library file into the instrument's temporary patch area with Data
    // Set messages (also for the last-sent file) and starts the preview when auto-preview is on.
    void
    SetAuditionFilePatch(std::function<void(const std::string& fileName, int index)> audition) {
        m_auditionFilePatch = std::move(audition);
    }

    // Button "Find". With an empty file list nothing happens and the old results stay. A file
    // that cannot be opened ends the search there, silently; the lines found before it stay.
    void FindPatches();
    // A change of the result list's selection: selects the result's file in the file list
    // (the exact name when one listed name begins another), lists its patches, selects the patch
    // without the audition a user's choice gives, and auditions it.
    void OnFindResultSelected();

private:
    QListWidget* m_fileList;
    QListWidget* m_patchList;
    QLineEdit* m_queryEdit;
    QListWidget* m_findResults;
    LibraryView& m_library;
    std::function<void(const std::string&, int)> m_auditionFilePatch;
};

} // namespace tessaloom::library
