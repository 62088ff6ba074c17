#include "bank/ui/bank_builder.h"

#include "bank/bank_file.h"
#include "bank/ui/change_name_dlg.h"
#include "base/control_ids.h"
#include "base/library_paths.h"
#include "base/midi_settings.h"
#include "base/prompter.h"
#include "base/ui/dialog_builder.h"
#include "protocol/patch_file_reader.h"

namespace tessaloom::bank {

using ui::FindControl;

namespace {

// Item data of a group item; a slot item carries its slot index.
constexpr int kGroupItemData = -1;
constexpr int kSlotRole = Qt::UserRole;

const char* const kBankFileFilter = "Sysex file (*.syx);;All files (*)";
const char* const kBankFileExtension = "syx";
const char* const kDefaultBankFileName = "bank.syx";

QString LabelText(const std::string& label) {
    // Patch names are the instrument's single-byte characters.
    return QString::fromLatin1(label);
}

FileDialogOptions BankFileDialog(const std::string& defaultName, bool confirmOverwrite) {
    FileDialogOptions options;
    options.initialDir = g_libraryDir;
    options.defaultName = defaultName;
    options.defaultExtension = kBankFileExtension;
    options.filter = kBankFileFilter;
    options.confirmOverwrite = confirmOverwrite;
    return options;
}

void Warn(const std::string& text) {
    if (g_prompter)
        g_prompter->ShowWarning(text);
}

} // namespace

BankBuilder::BankBuilder(QDialog* window, library::LibraryView& library)
    : m_window(window), m_bankTree(FindControl<QTreeWidget>(window, ids::kBankTree)),
      m_library(library) {}

QTreeWidgetItem* BankBuilder::SelectedItem() const {
    const QList<QTreeWidgetItem*> selected = m_bankTree->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

int BankBuilder::SelectedSlot() const {
    const QTreeWidgetItem* item = SelectedItem();
    return item ? item->data(0, kSlotRole).toInt() : kGroupItemData;
}

void BankBuilder::SelectSlot(int slot) {
    QTreeWidgetItem* item = m_bankTreeItems[static_cast<std::size_t>(slot)];
    if (item->parent())
        item->parent()->setExpanded(true);
    m_bankTree->setCurrentItem(item);
    m_bankTree->scrollToItem(item);
}

void BankBuilder::ShowSlotLabel(int slot) {
    m_bankTreeItems[static_cast<std::size_t>(slot)]->setText(
        0, LabelText(BankSlotLabel(m_contents, slot)));
}

void BankBuilder::ClearBank() {
    if (!ConfirmDiscardBank())
        return;
    m_bankTree->clear();
    m_bankTreeItems.fill(nullptr);
    ClearBankSlots(m_contents);
    for (int group = 1; group <= kBankGroups; ++group) {
        auto* groupItem =
            new QTreeWidgetItem(m_bankTree, QStringList{LabelText(GroupLabel(group))});
        groupItem->setData(0, kSlotRole, kGroupItemData);
        for (int number = 1; number <= kSlotsPerGroup; ++number) {
            const int slot = (group - 1) * kSlotsPerGroup + (number - 1);
            auto* slotItem = new QTreeWidgetItem(
                groupItem, QStringList{LabelText(BankSlotLabel(m_contents, slot))});
            slotItem->setData(0, kSlotRole, slot);
            m_bankTreeItems[static_cast<std::size_t>(slot)] = slotItem;
        }
    }
    m_bankModified = false;
    SelectSlot(0);
}

bool BankBuilder::ConfirmDiscardBank() {
    if (!m_bankModified)
        return true;
    // The mark stays: only the bank's being replaced (Clear, a Load that read a file) takes it
    // away, so a Load that is cancelled or fails after the Yes still guards the bank.
    return g_prompter && g_prompter->AskYesNo(kDiscardBankQuestion);
}

void BankBuilder::AuditionBankSlot() {
    const int slot = SelectedSlot();
    if (slot < 0)
        return;
    const protocol::PatchBody& body = m_contents.slots[static_cast<std::size_t>(slot)];
    if (IsEmptySlot(body))
        return;
    if (m_hooks.auditionSlot)
        m_hooks.auditionSlot(body);
}

void BankBuilder::SetBankSlot() {
    SetBankSlot(m_library.SelectedPlace());
}

void BankBuilder::SetBankSlot(const std::optional<library::PatchPlace>& place) {
    QTreeWidgetItem* item = SelectedItem();
    if (!item)
        return;
    m_bankTree->scrollToItem(item);
    const int slot = item->data(0, kSlotRole).toInt();
    if (slot < 0)
        return;
    if (!place)
        return;
    // A file that cannot be read any more leaves the slot as it was; it is marked all the same.
    protocol::ReadPatchBody(m_contents.slots[static_cast<std::size_t>(slot)], place->file,
                            place->index);
    ShowSlotLabel(slot);
    m_bankModified = true;
    if (slot < protocol::kBankSlots - 1)
        SelectSlot(slot + 1);
}

void BankBuilder::RenameBankSlot() {
    const int slot = SelectedSlot();
    if (slot < 0)
        return;
    protocol::PatchBody& body = m_contents.slots[static_cast<std::size_t>(slot)];
    CChangeNameDlg dialog(
        std::span<protocol::Byte, protocol::kPatchNameSize>(body.data(), protocol::kPatchNameSize),
        m_window);
    if (dialog.exec() != QDialog::Accepted)
        return;
    ShowSlotLabel(slot);
    m_bankModified = true;
}

void BankBuilder::LoadBank() {
    if (!ConfirmDiscardBank() || !g_prompter)
        return;
    const std::optional<std::string> path =
        g_prompter->OpenFile(BankFileDialog(std::string(), false));
    if (!path)
        return;
    const BankLoadResult result = LoadBankFile(m_contents, *path);
    switch (result.status) {
    case BankLoadResult::Status::Loaded:
        for (int slot = 0; slot < protocol::kBankSlots; ++slot)
            ShowSlotLabel(slot);
        m_bankModified = false;
        if (!result.note.empty())
            Warn(result.note);
        if (m_hooks.bankLoaded)
            m_hooks.bankLoaded(*path);
        break;
    case BankLoadResult::Status::CannotOpen:
        Warn("The bank could not be loaded from \"" + *path + "\": " + result.error +
             ".\n\nThe bank is unchanged. Choose a dump file that can be read.");
        break;
    case BankLoadResult::Status::NoRecord:
        Warn("\"" + *path +
             "\" holds no JD-990 patches.\n\nThe bank is unchanged. Choose a "
             "dump file (.syx) saved by the bank builder or received from the instrument.");
        break;
    }
}

void BankBuilder::SaveBank() {
    if (m_hooks.stopPreview)
        m_hooks.stopPreview();
    if (m_hooks.transferRunning && m_hooks.transferRunning()) {
        Warn(kSaveDuringTransferText);
        return;
    }
    const std::optional<std::string> path =
        g_prompter ? g_prompter->SaveFile(BankFileDialog(kDefaultBankFileName, true))
                   : std::nullopt;
    std::filesystem::path savedFile;
    if (path) {
        const BankSaveResult result =
            SaveBankFile(m_contents, *path, protocol::DeviceByteForId(g_deviceId));
        if (result.saved) {
            m_bankModified = false;
            savedFile = *path;
        } else {
            Warn("The bank could not be saved as \"" + *path + "\": " + result.error +
                 ".\n\nThe bank is still here, unsaved, and any earlier file of that name is "
                 "unchanged. Choose another folder or free some space, then save again.");
        }
    }
    // Also after a cancel or a failure: the library shows the directory as it now is.
    if (m_hooks.refreshLibrary)
        m_hooks.refreshLibrary(savedFile);
}

} // namespace tessaloom::bank
