#include "audition/ui/patch_list_audition.h"

#include "audition/patch_audition.h"
#include "base/control_ids.h"
#include "base/library_paths.h"
#include "base/ui/dialog_builder.h"

namespace tessaloom::ui {

PatchListAudition::PatchListAudition(QDialog* window)
    : m_fileList(FindControl<QListWidget>(window, ids::kFileList)),
      m_patchList(FindControl<QListWidget>(window, ids::kPatchList)) {}

void PatchListAudition::OnPatchSelected() {
    const int patch = CurSel(m_patchList);
    const int file = CurSel(m_fileList);
    if (patch < 0 || file < 0)
        return;
    audition::OnPatchSelected(
        LibraryFilePath(m_fileList->item(file)->text().toStdString()).string(), patch);
}

} // namespace tessaloom::ui
