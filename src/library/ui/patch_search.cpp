#include "library/ui/patch_search.h"

#include "base/control_ids.h"
#include "base/library_paths.h"
#include "base/ui/browsing_note.h"
#include "base/ui/dialog_builder.h"
#include "library/dump_files.h"

#include <QVariant>

#include <string>

namespace tessaloom::library {

using ui::CurSel;
using ui::FindControl;

namespace {

constexpr int kFoundRole = Qt::UserRole;

} // namespace

std::string UnreadFilesNote(std::size_t count) {
    return count == 1 ? "Find could not read 1 file: it is named at the end of the results"
                      : "Find could not read " + std::to_string(count) +
                            " files: they are named at the end of the results";
}

PatchSearch::PatchSearch(QDialog* window, LibraryView& library)
    : m_window(window), m_queryEdit(FindControl<QLineEdit>(window, ids::kFindEdit)),
      m_findResults(FindControl<QListWidget>(window, ids::kFindResults)), m_library(library) {}

void PatchSearch::FindPatches() {
    const std::vector<std::string> files = m_library.ListedFileNames();
    if (files.empty())
        return;
    // Names are the instrument's single-byte characters; the box shows capitals, the match
    // ignores case anyway.
    const std::string query =
        m_queryEdit->text().left(static_cast<int>(kMaxQueryLength)).toLatin1().toStdString();

    PatchSearchResult result = FindPatchesInFiles(g_libraryDir, files, query);

    const QSignalBlocker blocker(m_findResults);
    m_findResults->clear();
    m_searchedFiles.clear();
    m_searchedFiles.reserve(files.size());
    for (const std::string& name : files)
        m_searchedFiles.push_back(LibraryFilePath(name));
    m_found = std::move(result.found);
    std::vector<QString> fileTexts(files.size());
    for (std::size_t i = 0; i < m_found.size(); ++i) {
        const FoundPatch& patch = m_found[i];
        QString& fileText = fileTexts[patch.file];
        if (fileText.isEmpty())
            fileText = FileNameText(files[patch.file]);
        // The file name as the file list shows it, the patch in the instrument's characters.
        auto* item = new QListWidgetItem(
            fileText + QLatin1Char('\t') +
            QString::fromLatin1(PatchEntryText(patch.record, std::string(patch.Name()))));
        item->setData(kFoundRole, static_cast<qlonglong>(i));
        m_findResults->addItem(item);
    }
    // The files that could not be read close the list, each on a line of its own that stands for
    // no patch; the progress area says that there are some.
    for (const UnreadFile& unread : result.unread)
        m_findResults->addItem(FileNameText(files[unread.file]) + QLatin1Char('\t') +
                               QString::fromLatin1(kUnreadFileText) +
                               QString::fromLocal8Bit(unread.error));
    // Only this search's own note of the last search goes; another's (an audition's) stays.
    if (!m_note.isEmpty() && ui::BrowsingNote(m_window) == m_note)
        ui::ClearBrowsingNote(m_window);
    m_note = result.unread.empty() ? QString()
                                   : QString::fromLatin1(UnreadFilesNote(result.unread.size()));
    if (!m_note.isEmpty())
        ui::ShowBrowsingNote(m_window, m_note);
    // A new search starts at its first hit.
    m_findResults->scrollToTop();
}

std::optional<PatchPlace> PatchSearch::ResultOf(const QListWidgetItem* item) const {
    if (!item)
        return std::nullopt;
    const QVariant data = item->data(kFoundRole);
    if (!data.isValid())
        return std::nullopt;
    const qlonglong found = data.toLongLong();
    if (found < 0 || static_cast<std::size_t>(found) >= m_found.size())
        return std::nullopt;
    const FoundPatch& patch = m_found[static_cast<std::size_t>(found)];
    return PatchPlace{m_searchedFiles[patch.file], patch.record};
}

void PatchSearch::OnFindResultSelected() {
    const int row = CurSel(m_findResults);
    if (row < 0)
        return;
    const std::optional<PatchPlace> place = ResultOf(m_findResults->item(row));
    if (!place || !m_library.Select(*place, LibraryView::SelectNotice::Quiet))
        return;
    if (m_auditionFilePatch)
        m_auditionFilePatch(*place);
}

} // namespace tessaloom::library
