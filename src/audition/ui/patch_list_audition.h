#pragma once

// The patch list's selection (list 1002) with the file list's (1001): the patch to hear.

#include <QDialog>
#include <QListWidget>

namespace tessaloom::ui {

class PatchListAudition {
public:
    explicit PatchListAudition(QDialog* window);

    // A selection change in the patch list: the selected patch of the selected file sounds.
    void OnPatchSelected();

private:
    QListWidget* m_fileList;
    QListWidget* m_patchList;
};

} // namespace tessaloom::ui
