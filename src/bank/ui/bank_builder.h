#pragma once

// The "Bank Builder" group of the main window: the tree of 8 groups x 8 slots (control 1028) that
// shows the bank it holds, and the buttons Set, Ren, Clear, Load... and Save... Patches are copied
// in from the library view's selection, one slot after another; a slot is auditioned when it
// becomes the selected one. Every edit of the bank goes through an undo stack, so a slot
// overwritten by a stray double-click can be had back.

#include "bank/bank.h"
#include "library/ui/library_view.h"

#include <QDialog>
#include <QTreeWidget>
#include <QUndoStack>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaloom::bank {

// The rows of the bank tree with every group open: 8 groups and their 64 slots.
inline constexpr int kBankTreeRows = kBankGroups + protocol::kBankSlots;

// Asked before a modified bank is thrown away by Clear or Load... (quitting asks its own question).
inline constexpr const char* kDiscardBankQuestion =
    "Bank Builder is modified, do you want to continue without save it ?";
// Shown when Save... is pressed while a dump is being sent or received.
inline constexpr const char* kSaveDuringTransferText =
    "The bank cannot be saved while a dump is being sent to or received from the instrument.\n\n"
    "Wait until the transfer has finished, then save the bank again.";

// The operations of the window that the bank builder calls; any may be left empty.
struct BankBuilderHooks {
    std::function<void()> stopPreview;
    // Hears a slot's patch: hands it to the audition worker (which plays the auto-preview).
    std::function<void(const protocol::PatchBody&)> auditionSlot;
    // Lists the library again after a save, with the file saved; an empty path when nothing was
    // (a cancel or a failure).
    std::function<void(const std::filesystem::path& savedFile)> refreshLibrary;
    // True while a dump is being sent or received.
    std::function<bool()> transferRunning;
    // A bank file was loaded, with its path.
    std::function<void(const std::string&)> bankLoaded;
    // A line for the window's status bar (UTF-8): what a Set put into which slot.
    std::function<void(const std::string&)> showStatus = {};
};

// One slot's contents before and after an edit.
struct SlotChange {
    int slot = 0;
    protocol::PatchBody before{};
    protocol::PatchBody after{};
};

class BankEdit;

class BankBuilder {
public:
    // `library` is the window's library view, whose selection Set copies from.
    BankBuilder(QDialog* window, library::LibraryView& library);

    void SetHooks(BankBuilderHooks hooks) { m_hooks = std::move(hooks); }
    const BankBuilderHooks& Hooks() const { return m_hooks; }

    // Every edit of the bank as one command named for it ("Set slot 23", "Load pads.syx"), for
    // the window's Undo and Redo. Undo and Redo show the slot they change selected, and never
    // audition it: taking an edit back is not browsing, and a run of Undos would otherwise play
    // patch after patch.
    QUndoStack* UndoStack() { return &m_undoStack; }

    // True while the bank holds changes that are not in a file: the undo stack is away from the
    // place where the bank was last saved or loaded. A bank of 64 empty slots holds nothing to
    // lose, so it never counts: after Clear, and after undoing back to an empty bank.
    bool IsModified() const;
    // The 64 slots as they are now.
    const Bank& Contents() const { return m_contents; }
    // The bank as it is counts as saved.
    void ClearModified() { m_undoStack.setClean(); }

    // Button "Clear": after ConfirmDiscardBank, 64 empty slots, groups closed but the first, slot
    // 11 selected. The first call (the end of start-up) builds the tree and leaves nothing to
    // undo and nothing modified.
    void ClearBank();
    // Bank menu "Clear slot": the selected slot becomes empty ("<None>"). Nothing happens for a
    // group or a slot that is empty already.
    void ClearSelectedSlot();
    // True when the bank may be thrown away: it is not modified, or the user answers Yes. The
    // modified mark stays until the bank is really replaced.
    bool ConfirmDiscardBank();
    // A change of the tree's selection: a filled slot goes into the instrument's temporary patch
    // area (three messages back to back) and auto-preview plays it. Groups and empty slots send
    // nothing.
    void AuditionBankSlot();
    // Button "Set": copies the patch selected in the library view into the selected slot and
    // selects the next slot. The status line says what the slot now holds; a patch that cannot
    // be read any more changes nothing and the status line says so.
    void SetBankSlot();
    // A double-click on a patch or a search result: the same with the patch at `place`. Nothing
    // happens without a place.
    void SetBankSlot(const std::optional<library::PatchPlace>& place);
    // Button "Ren" and a double-click in the tree: the "Change Name" dialog for the selected slot.
    void RenameBankSlot();
    // Button "Load...": fills every slot from a dump file, record s into slot s.
    void LoadBank();
    // Button "Save...": writes the bank as a dump file of 64 records to the internal patches.
    // Refused with a message while a dump is being sent or received. True only when the file was
    // written; a cancel, a refusal or a failed write give false.
    bool SaveBank();

    // The slot of the selected tree item; -1 when nothing or a group is selected.
    int SelectedSlot() const;
    // Opens every group when all the tree's rows fit in its height; otherwise leaves the groups
    // as they are.
    void OpenGroupsWhenRoom();

private:
    friend class BankEdit;

    QTreeWidgetItem* SelectedItem() const;
    void BuildTree();
    // Puts the edit on the undo stack, which makes it: the slots take their new contents.
    void Push(const std::string& text, std::vector<SlotChange> changes, int slot);
    // Gives each changed slot its contents before or after the edit and shows them in the tree;
    // `select`, when a slot, becomes the selected one without being auditioned.
    void ApplyEdit(const std::vector<SlotChange>& changes, bool after, int select);
    // Selects a slot as a program's selection does: its group opens, the item scrolls into view,
    // and the selection change is handled before this returns.
    void SelectSlot(int slot);
    void ShowSlotLabel(int slot);
    void ShowStatus(const std::string& text);

    QDialog* m_window;
    QTreeWidget* m_bankTree;
    library::LibraryView& m_library;
    BankBuilderHooks m_hooks;
    // The slots. Their contents at start do not matter: the window clears the bank before it is
    // shown.
    Bank m_contents;
    // The tree item of each slot: they live from one ClearBank to the next.
    std::array<QTreeWidgetItem*, protocol::kBankSlots> m_bankTreeItems{};
    QUndoStack m_undoStack;
    // Set while an undo or redo selects the slot it changed: that selection plays nothing.
    bool m_quietSelection = false;
};

} // namespace tessaloom::bank
