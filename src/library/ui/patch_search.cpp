#include "library/ui/patch_search.h"

#include "base/control_ids.h"
#include "base/library_paths.h"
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

PatchSearch::PatchSearch(QDialog* window, LibraryView& library)
    : m_queryEdit(FindControl<QLineEdit>(window, ids::kFindEdit)),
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
