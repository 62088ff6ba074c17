#include "audition/ui/patch_list_audition.h"

#include "base/control_ids.h"
#include "base/library_paths.h"
#include "base/prompter.h"
#include "base/ui/dialog_builder.h"
#include "midi/sysex_buffer.h"

#include <QMetaObject>

namespace tessaloom::ui {

namespace {

// A message on the wire and its pause take well under this at the slowest timing; a transfer
// asked for meanwhile waits for them.
constexpr std::chrono::milliseconds kQuiesceLimit{3000};

const char* const kNoteProperty = "tessaloomBrowsingNote";

// A listed name lies in the library directory; a name with a directory part is a path already.
std::filesystem::path FullPath(const std::string& fileName) {
    const std::filesystem::path name(fileName);
    return name.has_parent_path() ? name : LibraryFilePath(fileName);
}

} // namespace

void ShowBrowsingNote(QDialog* window, const QString& note) {
    auto* bar = FindControl<QProgressBar>(window, ids::kProgress);
    bar->setProperty(kNoteProperty, note);
    bar->setFormat(note);
    bar->setTextVisible(true);
}

void ClearBrowsingNote(QDialog* window) {
    auto* bar = FindControl<QProgressBar>(window, ids::kProgress);
    if (bar->property(kNoteProperty).toString().isEmpty())
        return;
    // Only the note goes: whatever else the progress area shows stays.
    if (bar->format() == bar->property(kNoteProperty).toString())
        bar->resetFormat();
    bar->setProperty(kNoteProperty, QString());
}

QString BrowsingNote(const QDialog* window) {
    return FindControl<QProgressBar>(window, ids::kProgress)->property(kNoteProperty).toString();
}

PatchListAudition::PatchListAudition(QDialog* window, audition::PreviewPlayer& player)
    : m_window(window), m_fileList(FindControl<QListWidget>(window, ids::kFileList)),
      m_patchList(FindControl<QListWidget>(window, ids::kPatchList)),
      m_worker(player, g_previewSettings) {
    // The worker never touches a widget: a driver's failure is shown on the window's thread. The
    // worker is joined before the window goes.
    m_worker.SetFinished([window](const audition::AuditionResult& r) {
        if (r.outcome != audition::AuditionResult::Outcome::SendFailed || r.error.empty())
            return;
        QMetaObject::invokeMethod(
            window,
            [error = r.error] {
                if (g_prompter)
                    g_prompter->ShowWarning(error);
            },
            Qt::QueuedConnection);
    });
}

bool PatchListAudition::Refused() {
    if (m_transferRunning && m_transferRunning()) {
        ShowBrowsingNote(m_window, QString::fromLatin1(kBusyWithTransferNote));
        return true;
    }
    ClearBrowsingNote(m_window);
    return false;
}

void PatchListAudition::Submit(audition::AuditionRequest request) {
    if (!Refused())
        m_worker.Submit(std::move(request));
}

void PatchListAudition::OnPatchSelected() {
    const int patch = CurSel(m_patchList);
    const int file = CurSel(m_fileList);
    if (patch < 0 || file < 0)
        return;
    const std::string name = m_fileList->item(file)->text().toStdString();
    Submit(audition::SelectionRequest(FullPath(name), patch, g_lastSentFile));
}

void PatchListAudition::AuditionFilePatch(const std::string& fileName, int index) {
    audition::AuditionRequest request;
    request.kind = audition::AuditionRequest::Kind::FilePatch;
    request.path = FullPath(fileName);
    request.index = index;
    Submit(std::move(request));
}

void PatchListAudition::AuditionSlot(const protocol::PatchBody& body) {
    audition::AuditionRequest request;
    request.kind = audition::AuditionRequest::Kind::SlotBody;
    request.body = body;
    Submit(std::move(request));
}

void PatchListAudition::Quiesce() {
    m_worker.Quiesce(kQuiesceLimit);
}

} // namespace tessaloom::ui
