#pragma once

// The "Change Name" dialog (dialog 131): a slot's new name of at most 16 characters, with
// Auto-Caps. OK writes the name straight into the slot's 16 name bytes; Cancel, Escape and the
// close box write nothing.

#include "base/ui/template_dialog.h"
#include "protocol/sysex_layout.h"

#include <QLineEdit>
#include <QString>

#include <span>

namespace tessaloom::bank {

class CChangeNameDlg : public ui::TemplateDialog {
public:
    // `target` is the slot's name bytes; the dialog starts from them without trailing spaces.
    CChangeNameDlg(std::span<protocol::Byte, protocol::kPatchNameSize> target, QWidget* parent);

    // OnOK (the OK button or Enter): stores the edit box's text as 16 name bytes, padded with
    // spaces, every character outside 32..127 a space; closes with OK.
    void accept() override;
    // Button "Auto-Caps": capitals after every non-letter, small letters elsewhere.
    void OnAutoCaps();

    // The name as the dialog last took it: the slot's at the start, the edit box's after
    // Auto-Caps and OK.
    const QString& Name() const { return m_name; }

protected:
    bool OnInitDialog() override;

private:
    QString m_name;
    std::span<protocol::Byte, protocol::kPatchNameSize> m_target;
    QLineEdit* m_nameEdit;
};

} // namespace tessaloom::bank
