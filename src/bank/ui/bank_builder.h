#pragma once

// The "Bank Builder" group of the main window: the tree of 8 groups x 8 slots (control 1028) that
// shows the bank it holds, and the buttons Set, Ren, Clear, Load... and Save... Patches are copied
// in from the library view's selection, one slot after another; a slot is auditioned when it
// becomes the selected one.

#include "bank/bank.h"
#include "library/ui/library_view.h"

#include <QDialog>
#include <QTreeWidget>

#include <array>
#include <filesystem>
#include <functional>
#include <optional>

namespace tessaloom::bank {

// Asked before a modified bank is thrown away (Clear, Load..., closing the window).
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
};

class BankBuilder {
public:
    // `library` is the window's library view, whose selection Set copies from.
    BankBuilder(QDialog* window, library::LibraryView& library);

    void SetHooks(BankBuilderHooks hooks) { m_hooks = std::move(hooks); }

    // True while the bank holds changes that are not in a file.
    bool IsModified() const { return m_bankModified; }
    // The 64 slots as they are now.
    const Bank& Contents() const { return m_contents; }
    // The bank counts as saved: at start-up, before the first ClearBank, which then asks nothing.
    void ClearModified() { m_bankModified = false; }

    // Button "Clear" and the end of start-up: after ConfirmDiscardBank, 64 empty slots in a new
    // tree, groups closed but the first, slot 11 selected.
    void ClearBank();
    // True when the bank may be thrown away: it is not modified, or the user answers Yes. The
    // modified mark stays until the bank is really replaced.
    bool ConfirmDiscardBank();
    // A change of the tree's selection: a filled slot goes into the instrument's temporary patch
    // area (three messages back to back) and auto-preview plays it. Groups and empty slots send
    // nothing.
    void AuditionBankSlot();
    // Button "Set": copies the patch selected in the library view into the selected slot and
    // selects the next slot.
    void SetBankSlot();
    // A double-click on a patch or a search result: the same with the patch at `place`. Nothing
    // happens without a place.
    void SetBankSlot(const std::optional<library::PatchPlace>& place);
    // Button "Ren" and a double-click in the tree: the "Change Name" dialog for the selected slot.
    void RenameBankSlot();
    // Button "Load...": fills every slot from a dump file, record s into slot s.
    void LoadBank();
    // Button "Save...": writes the bank as a dump file of 64 records to the internal patches.
    // Refused with a message while a dump is being sent or received.
    void SaveBank();

    // The slot of the selected tree item; -1 when nothing or a group is selected.
    int SelectedSlot() const;

private:
    QTreeWidgetItem* SelectedItem() const;
    // Selects a slot as a program's selection does: its group opens, the item scrolls into view,
    // and the selection change is handled before this returns.
    void SelectSlot(int slot);
    void ShowSlotLabel(int slot);

    QDialog* m_window;
    QTreeWidget* m_bankTree;
    library::LibraryView& m_library;
    BankBuilderHooks m_hooks;
    // The slots. Their contents at start do not matter: the window clears the bank before it is
    // shown.
    Bank m_contents;
    // The tree item of each slot: they live from one ClearBank to the next.
    std::array<QTreeWidgetItem*, protocol::kBankSlots> m_bankTreeItems{};
    bool m_bankModified = false;
};

} // namespace tessaloom::bank
