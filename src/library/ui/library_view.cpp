#include "library/ui/library_view.h"

#include "base/control_ids.h"
#include "base/library_paths.h"
#include "base/profile_file.h"
#include "base/prompter.h"
#include "base/ui/dialog_builder.h"
#include "library/dump_files.h"
#include "protocol/patch_file_reader.h"

namespace tessaloom::library {

using ui::CurSel;
using ui::FindControl;
using ui::SetCurSel;

LibraryView::LibraryView(QDialog* window)
    : m_fileList(FindControl<QListWidget>(window, ids::kFileList)),
      m_patchList(FindControl<QListWidget>(window, ids::kPatchList)),
      m_fileGroup(FindControl<QGroupBox>(window, ids::kFileGroup)),
      m_lastFileLabel(FindControl<QLabel>(window, ids::kLastFileLabel)) {}

void LibraryView::RefreshFileList() {
    {
        const QSignalBlocker blocker(m_fileList);
        m_fileList->clear();
        // The names come sorted in the list's own order: one pass, no search per name.
        QStringList names;
        for (const std::string& name : ListDumpFiles(g_libraryDir))
            names.append(QString::fromStdString(name));
        m_fileList->addItems(names);
    }
    SetCurSel(m_fileList, 0);
    RefreshPatchList();
}

void LibraryView::RefreshPatchList() {
    const int selected = CurSel(m_fileList);
    m_patchList->clear();
    if (selected < 0)
        return;
    const std::string path =
        LibraryFilePath(m_fileList->item(selected)->text().toStdString()).string();
    const protocol::PatchNames result = protocol::ReadPatchNames(path);
    switch (result.status) {
    case protocol::PatchNames::Status::CannotOpen:
        SetListedFile(QString::fromLatin1(kNoFileCaption));
        return;
    case protocol::PatchNames::Status::NoRecord:
        // The caption keeps naming the file listed before.
        return;
    case protocol::PatchNames::Status::Ok:
        break;
    }
    for (std::size_t i = 0; i < result.names.size(); ++i) {
        // Patch names are the instrument's single-byte characters, not UTF-8.
        m_patchList->addItem(
            QString::fromLatin1(PatchEntryText(static_cast<int>(i), result.names[i])));
    }
    SetListedFile(QString::fromStdString(path));
}

void LibraryView::SelectLastSentFile() {
    const std::size_t separator = g_lastSentFile.find_last_of('/');
    if (separator == std::string::npos)
        return;
    const std::string name = g_lastSentFile.substr(separator + 1);
    for (int row = 0; row < m_fileList->count(); ++row) {
        if (StartsWithIgnoringCase(m_fileList->item(row)->text().toStdString(), name)) {
            SetCurSel(m_fileList, row);
            break;
        }
    }
    RefreshPatchList();
}

void LibraryView::SetLibraryDirectory() {
    if (!g_prompter)
        return;
    const std::optional<std::string> chosen = g_prompter->ChooseDirectory(g_libraryDir);
    if (!chosen || chosen->empty())
        return;
    g_libraryDir = *chosen;
    g_profile.WriteString("device", "PathDef", g_libraryDir);
    RefreshFileList();
}

std::string LibraryView::ListedFilePath() const {
    // The caption holds the path with every '&' doubled, so that it shows as written.
    QString caption = m_fileGroup->title();
    caption.replace(QStringLiteral("&&"), QStringLiteral("&"));
    return caption.toStdString();
}

void LibraryView::SetListedFile(const QString& caption) {
    QString shown = caption;
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    m_fileGroup->setTitle(shown);
}

void LibraryView::ShowNoListedFile() {
    SetListedFile(QString::fromLatin1(kNoFileCaption));
}

void LibraryView::ShowLastSentFile() {
    m_lastFileLabel->setText(QString::fromStdString(g_lastSentFile));
}

void LibraryView::SetLastSentFile(const std::string& path) {
    g_lastSentFile = path;
    g_profile.WriteString("config", "DerPath", g_lastSentFile);
    ShowLastSentFile();
}

void LibraryView::SelectFirstPatch() {
    SetCurSel(m_patchList, 0);
}

} // namespace tessaloom::library
