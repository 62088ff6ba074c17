/*
 * Edits one slot's name through a copy held as text. The constructor reads the slot's bytes as
 * Latin-1 into m_name and connects the buttons, and OnInitDialog puts that text in the edit box.
 * Auto-Caps rewrites the box's text in place. Only accept writes back, converting the text with
 * StoredName into the caller's 16 bytes that m_target spans.
 */
#include "bank/ui/change_name_dlg.h"

#include "bank/bank.h"
#include "base/control_ids.h"

#include <QPushButton>

#include <algorithm>

namespace tessaloom::bank {

CChangeNameDlg::CChangeNameDlg(std::span<protocol::Byte, protocol::kPatchNameSize> target,
                               QWidget* parent)
    : ui::TemplateDialog(ids::kChangeNameDialog, parent),
      m_name(QString::fromLatin1(NameText(target))), m_target(target),
      m_nameEdit(Control<QLineEdit>(ids::kNameEdit)) {
    connect(Control<QPushButton>(ids::kOk), &QPushButton::clicked, this, &CChangeNameDlg::accept);
    connect(Control<QPushButton>(ids::kCancel), &QPushButton::clicked, this, &QDialog::reject);
    connect(Control<QPushButton>(ids::kAutoCapsButton), &QPushButton::clicked, this,
            &CChangeNameDlg::OnAutoCaps);
}

bool CChangeNameDlg::OnInitDialog() {
    m_nameEdit->setText(m_name);
    m_nameEdit->setMaxLength(static_cast<int>(protocol::kPatchNameSize));
    m_nameEdit->setFocus(Qt::OtherFocusReason);
    return true;
}

void CChangeNameDlg::OnAutoCaps() {
    // Reads the box first, so characters typed since the last Auto-Caps are recased too, not lost.
    m_name = m_nameEdit->text();
    m_name = QString::fromStdU32String(AutoCaps(m_name.toStdU32String()));
    m_nameEdit->setText(m_name);
}

void CChangeNameDlg::accept() {
    m_name = m_nameEdit->text();
    const NameBytes stored = StoredName(m_name.toStdU32String());
    // The slot's bytes change here and nowhere else: a rejected dialog leaves `target` exactly as
    // it was passed in.
    std::copy(stored.begin(), stored.end(), m_target.begin());
    QDialog::accept();
}

} // namespace tessaloom::bank
