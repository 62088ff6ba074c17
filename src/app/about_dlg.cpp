/*
 * Builds the About box from its template; OK accepts it, and start-up fills in the version and the
 * drawn picture.
 */
#include "app/about_dlg.h"

#include "app/artwork.h"
#include "base/control_ids.h"

#include <QPushButton>

namespace tessaloom::ui {

CAboutDlg::CAboutDlg(QWidget* parent) : TemplateDialog(ids::kAboutDialog, parent) {
    if (auto* ok = Control<QPushButton>(ids::kOk))
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

bool CAboutDlg::OnInitDialog() {
    if (auto* version = Control<QLabel>(ids::kVersionLine))
        version->setText(
            version->text().replace(QStringLiteral("%s"), QStringLiteral(TESSALOOM_VERSION)));
    // Every label whose image property names the About bitmap gets the picture, so several may
    // show it.
    for (QLabel* label : findChildren<QLabel*>()) {
        if (label->property("image").toInt() == ids::kAboutBitmap)
            SetPicture(label, DrawAboutPicture());
    }
    return true;
}

} // namespace tessaloom::ui
