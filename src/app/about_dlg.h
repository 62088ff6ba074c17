#pragma once

// The About box (dialog 100).

#include "base/ui/template_dialog.h"

namespace tessaloom::ui {

class CAboutDlg : public TemplateDialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;
};

} // namespace tessaloom::ui
