#include "library/ui/patch_search.h"

#include "base/control_ids.h"
#include "base/library_paths.h"
#include "base/ui/dialog_builder.h"
#include "library/dump_files.h"
#include "library/patch_finder.h"

#include <vector>

namespace tessaloom::library {

using ui::CurSel;
using ui::FindControl;
using ui::SetCurSel;

PatchSearch::PatchSearch(QDialog* window, LibraryView& library)
    : m_fileList(FindControl<QListWidget>(window, ids::kFileList)),
      m_patchList(FindControl<QListWidget>(window, ids::kPatchList)),
      m_queryEdit(FindControl<QLineEdit>(window, ids::kFindEdit)),
      m_findResults(FindControl<QListWidget>(window, ids::kFindResults)), m_library(library) {}

void PatchSearch::FindPatches() {
    if (m_fileList->count() == 0)
        return;
    // Names are the instrument's single-byte characters; the box shows capitals, the match
    // ignores case anyway.
    const std::string query =
        m_queryEdit->text().left(static_cast<int>(kMaxQueryLength)).toLatin1().toStdString();

    std::vector<std::string> files;
    files.reserve(static_cast<std::size_t>(m_fileList->count()));
    for (int row = 0; row < m_fileList->count(); ++row)
        files.push_back(m_library.FileNameAt(row));
    const PatchSearchResult result = FindPatchesInFiles(g_libraryDir, files, query);

    const QSignalBlocker blocker(m_findResults);
    m_findResults->clear();
    for (const FoundPatch& patch : result.found) {
        // The file name as the file list shows it, the patch in the instrument's characters.
        m_findResults->addItem(
            m_fileList->item(static_cast<int>(patch.file))->text() + QLatin1Char('\t') +
            QString::fromLatin1(PatchEntryText(patch.record, std::string(patch.Name()))));
    }
    // A new search starts at its first hit.
    m_findResults->scrollToTop();
}

void PatchSearch::OnFindResultSelected() {
    const int row = CurSel(m_findResults);
    if (row < 0)
        return;
    const std::optional<FindResultRef> ref =
        ParseFindResultLine(m_findResults->item(row)->text().toStdString());
    if (!ref)
        return;

    // The list's own prefix search would take "pad.syx" for "pad" where "pad" is listed after
    // it; an exact name wins.
    int fileRow = -1;
    for (int i = 0; i < m_fileList->count() && fileRow < 0; ++i) {
        if (m_fileList->item(i)->text().toStdString() == ref->fileName)
            fileRow = i;
    }
    for (int i = 0; i < m_fileList->count() && fileRow < 0; ++i) {
        if (StartsWithIgnoringCase(m_fileList->item(i)->text().toStdString(), ref->fileName))
            fileRow = i;
    }
    if (fileRow >= 0)
        SetCurSel(m_fileList, fileRow);
    m_library.RefreshPatchList();

    if (!ref->record)
        return;
    SetCurSel(m_patchList, *ref->record);
    // The listed file's own bytes, which the shown text may not hold; a result whose file is no
    // longer listed names a file that the audition does not find.
    if (m_auditionFilePatch)
        m_auditionFilePatch(fileRow >= 0 ? m_library.FileNameAt(fileRow) : ref->fileName,
                            *ref->record);
}

} // namespace tessaloom::library
