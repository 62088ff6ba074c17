#include "bank/ui/bank_builder.h"

#include "bank/bank_file.h"
#include "bank/ui/change_name_dlg.h"
#include "base/control_ids.h"
#include "base/library_paths.h"
#include "base/midi_settings.h"
#include "base/prompter.h"
#include "base/ui/dialog_builder.h"
#include "protocol/patch_file_reader.h"

#include <algorithm>
#include <filesystem>
#include <utility>

namespace tessaloom::bank {

using ui::FindControl;

namespace {

// Item data of a group item; a slot item carries its slot index.
constexpr int kGroupItemData = -1;
constexpr int kSlotRole = Qt::UserRole;

const char* const kBankFileFilter = "Sysex file (*.syx);;All files (*)";
const char* const kBankFileExtension = "syx";
const char* const kDefaultBankFileName = "bank.syx";
// Undo steps kept. A whole-bank step holds at most 64 slots twice (about 62 KB), a slot's step
// about 1 KB: the stack stays small while reaching back over any session's worth of edits.
constexpr int kUndoLimit = 1000;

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

// "23", as the tree labels the slot.
std::string SlotDigits(int slot) {
    return protocol::SlotIndex{slot}.Label();
}

// A file's name as the file list shows it, as UTF-8.
std::string FileNameUtf8(const std::filesystem::path& path) {
    return library::FileNameText(path.filename().string()).toStdString();
}

// The slots whose contents differ between two banks.
std::vector<SlotChange> ChangedSlots(const Bank& before, const Bank& after) {
    std::vector<SlotChange> changes;
    for (int slot = 0; slot < protocol::kBankSlots; ++slot) {
        const auto s = static_cast<std::size_t>(slot);
        if (before.slots[s] != after.slots[s])
            changes.push_back({slot, before.slots[s], after.slots[s]});
    }
    return changes;
}

} // namespace

// One edit of the bank. It keeps the slots' contents, never tree items: after each step the tree
// shows what the bank then holds.
class BankEdit : public QUndoCommand {
public:
    // `slot` is the slot that undo and redo select; -1 leaves the selection (a whole-bank edit).
    BankEdit(BankBuilder& bank, const std::string& text, std::vector<SlotChange> changes, int slot)
        : QUndoCommand(QString::fromStdString(text)), m_bank(bank), m_changes(std::move(changes)),
          m_slot(slot) {}

    void undo() override { m_bank.ApplyEdit(m_changes, false, m_slot); }
    void redo() override {
        // The push makes the edit: the user's own action then selects as it always has (Set
        // moves on to the next slot and plays it).
        m_bank.ApplyEdit(m_changes, true, m_pushed ? m_slot : -1);
        m_pushed = true;
    }

private:
    BankBuilder& m_bank;
    std::vector<SlotChange> m_changes;
    int m_slot;
    bool m_pushed = false;
};

BankBuilder::BankBuilder(QDialog* window, library::LibraryView& library)
    : m_window(window), m_bankTree(FindControl<QTreeWidget>(window, ids::kBankTree)),
      m_library(library) {
    m_undoStack.setUndoLimit(kUndoLimit);
}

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

void BankBuilder::BuildTree() {
    m_bankTree->clear();
    m_bankTreeItems.fill(nullptr);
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
}

void BankBuilder::ClearBank() {
    Bank empty;
    ClearBankSlots(empty);
    if (!m_bankTreeItems[0]) {
        m_contents = empty;
        BuildTree();
        m_undoStack.clear();
        m_undoStack.setClean();
        SelectSlot(0);
        return;
    }
    if (!ConfirmDiscardBank())
        return;
    std::vector<SlotChange> changes = ChangedSlots(m_contents, empty);
    if (!changes.empty())
        Push("Clear bank", std::move(changes), -1);
    for (int group = 0; group < m_bankTree->topLevelItemCount(); ++group)
        m_bankTree->topLevelItem(group)->setExpanded(group == 0);
    OpenGroupsWhenRoom();
    SelectSlot(0);
}

void BankBuilder::OpenGroupsWhenRoom() {
    const int rowHeight = std::max(1, m_bankTree->sizeHintForRow(0));
    if (m_bankTree->topLevelItemCount() > 0 &&
        m_bankTree->viewport()->height() >= kBankTreeRows * rowHeight)
        m_bankTree->expandAll();
}

bool BankBuilder::IsModified() const {
    if (m_undoStack.isClean())
        return false;
    const protocol::PatchBody empty = protocol::EmptyPatchBody();
    return !std::all_of(m_contents.slots.begin(), m_contents.slots.end(),
                        [&empty](const protocol::PatchBody& slot) { return slot == empty; });
}

void BankBuilder::ClearSelectedSlot() {
    const int slot = SelectedSlot();
    if (slot < 0)
        return;
    const protocol::PatchBody& body = m_contents.slots[static_cast<std::size_t>(slot)];
    const protocol::PatchBody empty = protocol::EmptyPatchBody();
    if (body == empty)
        return;
    Push("Clear slot " + SlotDigits(slot), {{slot, body, empty}}, slot);
}

void BankBuilder::Push(const std::string& text, std::vector<SlotChange> changes, int slot) {
    m_undoStack.push(new BankEdit(*this, text, std::move(changes), slot));
}

void BankBuilder::ApplyEdit(const std::vector<SlotChange>& changes, bool after, int select) {
    for (const SlotChange& change : changes) {
        m_contents.slots[static_cast<std::size_t>(change.slot)] =
            after ? change.after : change.before;
        ShowSlotLabel(change.slot);
    }
    if (select < 0)
        return;
    m_quietSelection = true;
    SelectSlot(select);
    m_quietSelection = false;
}

bool BankBuilder::ConfirmDiscardBank() {
    if (!IsModified())
        return true;
    // The mark stays: only the bank's being replaced (Clear, a Load that read a file) takes it
    // away, so a Load that is cancelled or fails after the Yes still guards the bank.
    return g_prompter && g_prompter->AskYesNo(kDiscardBankQuestion);
}

void BankBuilder::AuditionBankSlot() {
    const int slot = SelectedSlot();
    if (slot < 0 || m_quietSelection)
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
    const std::string digits = SlotDigits(slot);
    const std::string file = FileNameUtf8(place->file);
    const protocol::PatchRead read = protocol::ReadPatch(place->file, place->index);
    // A file changed or removed since it was listed: the slot keeps what it held, and the
    // selection stays on it, so that nothing looks done. A file that now ends before the patch
    // reads as one without a byte of it.
    if (read.status != protocol::PatchFileScanner::Status::Ok || read.bytesRead == 0) {
        ShowStatus("Slot " + digits + " is unchanged: " +
                   (read.status == protocol::PatchFileScanner::Status::CannotOpen
                        ? file + " could not be read"
                        : file + " no longer holds that patch") +
                   ". List the library again to see the file as it is now.");
        return;
    }
    const protocol::PatchBody before = m_contents.slots[static_cast<std::size_t>(slot)];
    Push("Set slot " + digits, {{slot, before, read.body}}, slot);
    const std::string name = NameText(std::span<const protocol::Byte, protocol::kPatchNameSize>(
        read.body.data(), protocol::kPatchNameSize));
    ShowStatus("Slot " + digits + " now holds " +
               (name.empty() ? std::string("an unnamed patch") : LabelText(name).toStdString()) +
               " of " + file);
    if (slot < protocol::kBankSlots - 1)
        SelectSlot(slot + 1);
}

void BankBuilder::ShowStatus(const std::string& text) {
    if (m_hooks.showStatus)
        m_hooks.showStatus(text);
}

void BankBuilder::RenameBankSlot() {
    const int slot = SelectedSlot();
    if (slot < 0)
        return;
    const protocol::PatchBody before = m_contents.slots[static_cast<std::size_t>(slot)];
    protocol::PatchBody after = before;
    CChangeNameDlg dialog(
        std::span<protocol::Byte, protocol::kPatchNameSize>(after.data(), protocol::kPatchNameSize),
        m_window);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Also when the name stays as it was: OK is the user's word that the slot is as wanted.
    Push("Rename slot " + SlotDigits(slot), {{slot, before, after}}, slot);
}

void BankBuilder::LoadBank() {
    if (!ConfirmDiscardBank() || !g_prompter)
        return;
    const std::optional<std::string> path =
        g_prompter->OpenFile(BankFileDialog(std::string(), false));
    if (!path)
        return;
    Bank loaded = m_contents;
    const BankLoadResult result = LoadBankFile(loaded, *path);
    switch (result.status) {
    case BankLoadResult::Status::Loaded:
        // Pushed even when no slot changes: the Load happened, and undoing it marks the bank as
        // no longer the file's.
        Push("Load " + FileNameUtf8(*path), ChangedSlots(m_contents, loaded), -1);
        m_undoStack.setClean();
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

bool BankBuilder::SaveBank() {
    if (m_hooks.stopPreview)
        m_hooks.stopPreview();
    if (m_hooks.transferRunning && m_hooks.transferRunning()) {
        Warn(kSaveDuringTransferText);
        return false;
    }
    bool saved = false;
    const std::optional<std::string> path =
        g_prompter ? g_prompter->SaveFile(BankFileDialog(kDefaultBankFileName, true))
                   : std::nullopt;
    std::filesystem::path savedFile;
    if (path) {
        const BankSaveResult result =
            SaveBankFile(m_contents, *path, protocol::DeviceByteForId(g_deviceId));
        if (result.saved) {
            saved = true;
            savedFile = *path;
            m_undoStack.setClean();
        } else {
            Warn("The bank could not be saved as \"" + *path + "\": " + result.error +
                 ".\n\nThe bank is still here, unsaved, and any earlier file of that name is "
                 "unchanged. Choose another folder or free some space, then save again.");
        }
    }
    // Also after a cancel or a failure: the library shows the directory as it now is.
    if (m_hooks.refreshLibrary)
        m_hooks.refreshLibrary(savedFile);
    return saved;
}

} // namespace tessaloom::bank
