#pragma once

// The main window (dialog 102). It builds the controls, runs start-up and shutdown in their fixed
// order, and routes every control event and MIDI notification to the component of the subsystem
// that owns it; the work is done there.

#include "app/main_layout.h"
#include "app/main_menus.h"
#include "app/patch_sheet_controller.h"
#include "audition/motif_recorder.h"
#include "audition/ui/patch_list_audition.h"
#include "audition/ui/preview_controls.h"
#include "bank/ui/bank_builder.h"
#include "base/library_paths.h"
#include "base/ui/note_bar.h"
#include "base/ui/qt_thread_mailbox.h"
#include "base/ui/template_dialog.h"
#include "library/ui/file_list_menu.h"
#include "library/ui/library_view.h"
#include "library/ui/patch_search.h"
#include "library/ui/sound_tags_menu.h"
#include "midi/device_watcher.h"
#include "midi/main_thread_relay.h"
#include "transfer/transfer_view.h"
#include "transfer/transfers.h"
#include "transfer/ui/transfer_panel.h"

#include <QIcon>
#include <QPixmap>
#include <QTimer>

#include <memory>

namespace tessaloom::ui {

// The status line while the MIDI system is gone (the JACK server ended).
inline constexpr const char* kMidiSystemStoppedStatus =
    "The JACK server stopped: nothing more can be sent or received. Start it again: the MIDI "
    "ports open again by themselves.";

class CLibrarianDlg : public TemplateDialog,
                      public transfer::TransferView,
                      public midi::MidiNotificationTarget {
public:
    explicit CLibrarianDlg(QWidget* parent = nullptr);
    ~CLibrarianDlg() override;

    // Quit (OK, Ctrl+Q) and the close box (Cancel): shutdown runs once, then the window closes.
    // A running transfer is not stopped without the user's Yes; a modified bank is saved,
    // discarded or kept with the window open, as the user answers (a save that is cancelled or
    // fails keeps the window open). Once the program is asked to end (SIGTERM), nothing is
    // asked: a transfer is stopped and a modified bank is saved beside custom.dat under a name of
    // its own (recovered_banks.h).
    void done(int result) override;

    void OnAbout();
    // Refused while a send or receive runs, as a second Send is.
    void OnMidiSettings();
    // Looks for the chosen MIDI devices: says when one has gone, and reconnects the output when
    // a device of the stored name is back. Runs when the driver tells of a change, or every
    // second while the driver cannot tell (ALSA, or no MIDI system yet).
    void CheckMidiDevices();
    // Whether the devices are being looked at every second (the driver cannot tell of changes).
    bool PollsMidiDevices() const { return m_deviceTimer.isActive(); }

    library::LibraryView& Library() { return m_library; }
    library::PatchSearch& Search() { return m_search; }
    PreviewControls& Preview() { return m_preview; }
    PatchListAudition& Audition() { return m_audition; }
    transfer::Transfers& Transfers() { return m_transfers; }
    transfer::TransferPanel& TransferPanel() { return m_transferPanel; }
    bank::BankBuilder& Bank() { return m_bank; }
    PatchSheetController& Sheet() { return m_sheet; }
    library::SoundTagsMenu& TagsMenu() { return m_tagsMenu; }
    MainMenus& Menus() { return *m_menus; }
    NoteBar& Notes() { return *m_noteBar; }
    const MainLayout& Layout() const { return m_layout; }
    // The file list's context menu; its ShowLibraryInFileManager() and Actions() serve the menu
    // bar as well.
    library::FileListMenu& FileList() { return m_fileListMenu; }

    // TransferView: called from a transfer's worker thread, carried out on this window's thread.
    std::filesystem::path ListedFilePath() override;
    void SetProgressRange(int maximum) override;
    void SetProgressPosition(int position) override;
    void SelectFirstPatch() override;
    void SetLastSentFile(const std::string& path) override;
    void RefreshLibrary() override;
    void TransferEnded(const transfer::TransferResult& result) override;
    void ServeCarriedCalls(std::chrono::milliseconds slice) override;

    // MidiNotificationTarget: on this window's thread, through m_midiRelay. The SysEx notices go
    // to the transfer's events without this window.
    void RecordShortMessage(std::uint32_t packed) override;
    void OnMidiDevicesChanged() override;

    // Receives the MIDI ports' notifications for this window.
    midi::MidiListener* MidiListener() { return m_midiRelay.get(); }

protected:
    bool OnInitDialog() override;
    // Escape stops a running transfer and otherwise does nothing: one stray key never ends the
    // program. Enter in the Find edit runs Find instead of pressing the default button.
    void keyPressEvent(QKeyEvent* event) override;
    // The user's next action (a click or a key in this window) ends the outcome line of the last
    // transfer. The patch list fits its columns, and the bank tree opens its groups, as their
    // sizes change.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Shutdown, the original DestroyWindow override.
    void DestroyWindow();
    void ConnectEvents();
    template <typename F> void PostToWindowThread(F f);
    // Hands the driver this window's device notice, and polls only while the driver cannot tell.
    void WatchMidiDevices();
    void UpdateDevicePolling();
    // Whether the stored MIDI ports need a MIDI system: a name other than "<none>" that the
    // driver does not list (the built-in instrument is always listed).
    bool StoredPortsNeedMidiSystem() const;
    // The question before the window closes during a transfer; true to stop it and close.
    bool ConfirmStopTransfer();
    // The question before the window closes with a modified bank: Save (true once saved),
    // Discard (true) or Cancel (false).
    bool ConfirmQuitWithBank();
    MainMenuCommands MenuCommands();
    // F5: the library listed again, the same file and patch selected when they are still there.
    void RefreshLibraryKeepingSelection();
    void ReceiveFromMenu(transfer::ReceiveScope scope);
    // The bank as a new recovered bank; ShowRecoveredBank names every one not loaded yet.
    void SaveRecoveredBank();
    void ShowRecoveredBank();

    // First, so that every note from the components below has its place.
    NoteBar* m_noteBar;
    // What the transfer's worker hands to this window's thread.
    QtThreadMailbox m_mailbox;
    QPixmap m_logoBitmap;
    QIcon m_hIcon;
    // Shared with a transfer's worker, which may hold a port opened with it.
    std::shared_ptr<midi::MainThreadRelay> m_midiRelay;
    DeviceWatcher m_deviceWatcher{m_midiRelay.get()};
    QTimer m_deviceTimer;
    // Once the bank tree has been filled anew: its groups open when there is room.
    QTimer m_openBankGroups;
    bool m_checkingDevices = false;
    bool m_recheckDevices = false;
    bool m_midiSystemStopped = false; // until the output is open again
    library::LibraryView m_library;
    audition::MotifRecorder m_recorder;
    PreviewControls m_preview;
    PatchListAudition m_audition;
    transfer::Transfers m_transfers;
    transfer::TransferPanel m_transferPanel;
    library::PatchSearch m_search;
    bank::BankBuilder m_bank;
    PatchSheetController m_sheet{this, m_library, m_bank};
    // After the sheet's entry, which stays the first of the lists' context menus.
    library::SoundTagsMenu m_tagsMenu{this, m_library, m_search};
    std::unique_ptr<MainMenus> m_menus;
    MainLayout m_layout;
    library::FileListMenu m_fileListMenu{this, m_library};
    bool m_destroyed = false;
    // The listed file and its stamp as the last send began (ListedFilePath).
    LastSentFile m_sendStartStamp;
};

} // namespace tessaloom::ui
