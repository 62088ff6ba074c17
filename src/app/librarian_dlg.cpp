#include "app/librarian_dlg.h"

#include "app/about_dlg.h"
#include "app/artwork.h"
#include "app/end_signals.h"
#include "app/midi_settings_dlg.h"
#include "app/qt_prompter.h"
#include "app/recovered_banks.h"
#include "app/window_state.h"
#include "audition/preview_settings.h"
#include "bank/bank_file.h"
#include "base/control_ids.h"
#include "base/library_paths.h"
#include "base/midi_settings.h"
#include "base/profile_file.h"
#include "base/program_paths.h"
#include "base/prompter.h"
#include "base/settings_keys.h"
#include "base/ui/browsing_note.h"
#include "midi/device_watcher.h"
#include "midi/midi_ports.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QThread>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace tessaloom::ui {

namespace {

// Long enough for a transfer to notice the stop between two waits, short enough that quitting
// never feels stuck.
constexpr std::chrono::milliseconds kShutdownTransferLimit{3000};
// How often the chosen devices are looked for: soon enough that a send after replugging finds
// the device again, rare enough to cost nothing.
constexpr std::chrono::milliseconds kDeviceCheckInterval{1000};

const char* const kQuitWithBankQuestion =
    "Save the bank before quitting?\n\nThe Bank Builder holds changes that are in no file yet.";

} // namespace

CLibrarianDlg::CLibrarianDlg(QWidget* parent)
    : TemplateDialog(ids::kMainDialog, parent, Placement::Layouts), m_noteBar(new NoteBar(this)),
      m_hIcon(ProgramIcon()),
      m_midiRelay(std::make_shared<midi::MainThreadRelay>(&m_mailbox, this)), m_library(this),
      m_recorder(nullptr, m_midiRelay.get()), m_preview(this, m_recorder),
      m_audition(this, m_preview.Player()), m_transfers(this, m_midiRelay),
      m_transferPanel(this, m_transfers, m_library), m_search(this, m_library),
      m_bank(this, m_library) {
    m_recorder.SetView(&m_preview);
    // A transfer owns the ports: the audition under way ends first, and none starts meanwhile.
    m_transfers.SetStopPreview([this] {
        const bool idle = m_audition.Quiesce();
        m_preview.StopPreview();
        return idle;
    });
    m_audition.SetTransferRunning([this] { return m_transfers.IsRunning(); });
    m_preview.SetTransferRunning([this] { return m_transfers.IsRunning(); });
    m_bank.SetHooks(
        {.stopPreview = [this] { m_preview.StopPreview(); },
         .auditionSlot = [this](const protocol::PatchBody& body) { m_audition.AuditionSlot(body); },
         .refreshLibrary =
             [this](const std::filesystem::path& savedFile) {
                 m_library.RefreshFileList();
                 if (!m_library.SelectFile(savedFile))
                     m_library.SelectLastSentFile();
             },
         .transferRunning = [this] { return m_transfers.IsRunning(); },
         .bankLoaded =
             [](const std::string& path) {
                 NoteBankLoaded(ProgramFilePath("custom.dat").parent_path(), path);
             },
         .showStatus =
             [this](const std::string& text) {
                 ShowBrowsingNote(this, QString::fromStdString(text));
             }});
    // A search result always goes in with Data Sets, even from the last-sent file.
    m_search.SetAuditionFilePatch(
        [this](const library::PatchPlace& place) { m_audition.AuditionFilePatch(place); });
    m_library.AddPatchListener([this](const std::optional<library::PatchPlace>& place) {
        m_audition.OnPatchSelected(place);
    });
    m_fileListMenu.SetFileInTransfer([this] { return m_transfers.RunningFile(); });
    m_library.SetFileDoubleClicked([this] { m_transferPanel.OnFileDoubleClicked(); });
    m_library.SetPatchDoubleClicked(
        [this](const library::PatchPlace& place) { m_bank.SetBankSlot(place); });
    m_deviceTimer.setInterval(kDeviceCheckInterval);
    connect(&m_deviceTimer, &QTimer::timeout, this, &CLibrarianDlg::CheckMidiDevices);
    ConnectEvents();
    m_menus = std::make_unique<MainMenus>(this, MenuCommands());
    m_layout =
        LayOutMainWindow(*this, m_menus->Bar(), m_noteBar, m_library.PatchListSizeForAllNames());
    m_sheet.SetDock(m_layout.sheetSplitter);
    RestoreTabOrder();
    // A tree filled anew (Clear, start-up) opens its groups once all its rows are in.
    QTreeWidget* tree = Control<QTreeWidget>(ids::kBankTree);
    m_openBankGroups.setSingleShot(true);
    m_openBankGroups.setInterval(0);
    connect(&m_openBankGroups, &QTimer::timeout, this, [this] { m_bank.OpenGroupsWhenRoom(); });
    connect(tree->model(), &QAbstractItemModel::rowsInserted, this,
            [this] { m_openBankGroups.start(); });
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

CLibrarianDlg::~CLibrarianDlg() {
    if (QCoreApplication* app = QCoreApplication::instance())
        app->removeEventFilter(this);
    // A window that opened but was never closed (destroyed by its owner) still shuts down.
    if (Initialized() && !m_destroyed)
        DestroyWindow();
    // A port still held elsewhere may report after this window is gone: its notices are dropped.
    m_midiRelay->Detach();
}

bool CLibrarianDlg::OnInitDialog() {
    // Start-up runs in a fixed order: the preview controls show the settings loaded before them,
    // the file list needs the library directory, the last-sent file is selected in the filled list.
    // The template has built the controls, preview types "One note" and "Arpege" included.
    // Window managers offer no system menu that a program could add an About item to; the
    // About button is the way to the About box.
    // The window manager draws the icon wherever it shows the window, minimised too.
    setWindowIcon(m_hIcon);
    m_library.ShowNoListedFile();
    const std::string defaultLibrary = g_programPaths.defaultLibraryDir.string();
    g_libraryDir = settings::Read(settings::kLibraryDir, defaultLibrary);
    if (g_libraryDir == defaultLibrary && !defaultLibrary.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(defaultLibrary, ec);
    }
    m_preview.LoadSettings();
    for (int motif = 0; motif < kCustomMotifCount; ++motif) {
        EmptyCustomMotif(motif);
        m_preview.AppendCustomMotifItem(motif);
    }
    m_recorder.LoadCustomMotifs();
    m_preview.UpdatePreviewControls();
    m_preview.SelectPreviewType();
    m_preview.ShowAutoPreview();
    m_preview.SetSliderRangesAndPositions();
    // Without any MIDI system (no ALSA sequencer, no JACK server) the driver says so once,
    // with what to do; the stored output, if missing, is named by ApplyMidiSettings.
    // Not when the stored ports need none: the built-in instrument, or "<none>" on a first run.
    if (g_midiDriver && g_prompter)
        if (const std::string error = g_midiDriver->StartupError();
            !error.empty() && StoredPortsNeedMidiSystem())
            g_prompter->ShowWarning(error);
    ApplyMidiSettings(m_midiRelay.get());
    WatchMidiDevices();
    ShowRecoveredBank();
    // Even at its smallest the window shows a whole dump in the patch list, 4 columns of 16; it
    // opens at the template's size when that is larger.
    resize(minimumSizeHint().expandedTo(TemplateSize()));
    m_library.FitPatchColumns();
    m_library.RefreshFileList();
    LoadLastSentFile();
    m_library.ShowLastSentFile();
    m_library.SelectLastSentFile();
    m_logoBitmap = DrawLogoBitmap(palette());
    SetPicture(Control<QLabel>(ids::kLogo), m_logoBitmap);
    m_preview.SetLabels();
    m_bank.ClearModified();
    m_bank.ClearBank();
    RestoreWindowState(*this);
    return true;
}

void CLibrarianDlg::done(int result) {
    if (!m_destroyed) {
        // Once an end is asked for (the session is closing) nobody is left to answer.
        const bool ending = EndRequested();
        if (!ending) {
            if (m_transfers.IsRunning() && !ConfirmStopTransfer())
                return;
            if (!ConfirmQuitWithBank())
                return;
        }
        const bool recoverBank = ending && m_bank.IsModified();
        DestroyWindow();
        if (recoverBank)
            SaveRecoveredBank();
    }
    TemplateDialog::done(result);
}

bool CLibrarianDlg::ConfirmStopTransfer() {
    if (!g_prompter)
        return false;
    const std::string file = m_transfers.RunningFile().filename().string();
    if (m_transfers.Running() == transfer::TransferKind::Receive)
        return g_prompter->AskYesNo(ReceivingWhat(m_transfers.RunningScope()) +
                                    " being received from the JD-990 into " + file +
                                    ".\n\nStop the receive and quit? Nothing will be saved.");
    return g_prompter->AskYesNo(
        file + " is being sent to the JD-990.\n\nStop the send and quit? The JD-990 will keep the "
               "patches written so far and its other patches as they were: a mix of both.");
}

bool CLibrarianDlg::ConfirmQuitWithBank() {
    if (!m_bank.IsModified())
        return true;
    if (!g_prompter)
        return false;
    Question question;
    question.text = kQuitWithBankQuestion;
    question.acceptText = "Save";
    question.alternateText = "Discard";
    question.rejectText = "Cancel";
    switch (g_prompter->Ask(question).choice) {
    case QuestionAnswer::Choice::Accept:
        // The user has agreed to stop a running transfer already; the bank cannot be saved
        // while one runs.
        if (m_transfers.IsRunning())
            m_transfers.StopAndJoin(kShutdownTransferLimit);
        return m_bank.SaveBank();
    case QuestionAnswer::Choice::Alternate:
        return true;
    case QuestionAnswer::Choice::Reject:
        break;
    }
    return false;
}

void CLibrarianDlg::SaveRecoveredBank() {
    // Beside custom.dat, under a name of its own.
    const RecoveredBankSave saved = ui::SaveRecoveredBank(
        ProgramFilePath("custom.dat").parent_path(),
        bank::BankFileBytes(m_bank.Contents(), protocol::DeviceByteForId(g_deviceId)),
        std::chrono::system_clock::now());
    // The window has gone: the terminal or the session's log is where this can be read.
    if (!saved.saved) {
        std::fprintf(stderr, "%s: the unsaved bank could not be saved as %s: %s\n", kProgramTitle,
                     saved.path.string().c_str(), saved.error.c_str());
        return;
    }
    std::fprintf(stderr, "%s: the unsaved bank was saved as %s\n", kProgramTitle,
                 saved.path.string().c_str());
}

void CLibrarianDlg::ShowRecoveredBank() {
    const std::vector<std::filesystem::path> banks =
        RecoveredBanksNotLoaded(ProgramFilePath("custom.dat").parent_path());
    if (banks.empty() || !g_prompter)
        return;
    std::string list;
    for (const std::filesystem::path& bank : banks)
        list += bank.string() + "\n";
    g_prompter->ShowWarning(
        std::string(banks.size() == 1
                        ? "When Tessaloom was made to end, the Bank Builder held changes that "
                          "were not saved. They were saved as:\n"
                        : "When Tessaloom was made to end, the Bank Builder held changes that "
                          "were not saved. They were saved as these files, oldest first:\n") +
        list +
        "\nUse \"Load...\" in the Bank Builder to go on with them; this note names every one "
        "until it is loaded or deleted.");
}

bool CLibrarianDlg::StoredPortsNeedMidiSystem() const {
    const auto needs = [](const std::string& stored, const std::vector<std::string>& listed) {
        return !stored.empty() && stored != kNoPortName &&
               std::find(listed.begin(), listed.end(), stored) == listed.end();
    };
    return needs(settings::Read(settings::kMidiOut), g_midiDriver->OutputNames()) ||
           needs(settings::Read(settings::kMidiIn), g_midiDriver->InputNames());
}

void CLibrarianDlg::keyPressEvent(QKeyEvent* event) {
    // Never QDialog's Escape, which would close the window.
    if (event->matches(QKeySequence::Cancel)) {
        m_transferPanel.StopRunningTransfer();
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        focusWidget() == Control<QLineEdit>(ids::kFindEdit)) {
        m_search.FindPatches();
        event->accept();
        return;
    }
    TemplateDialog::keyPressEvent(event);
}

bool CLibrarianDlg::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::Resize) {
        if (watched == m_library.PatchListWidget())
            m_library.FitPatchColumns();
        // The tree's viewport, which takes its new size only after the tree's own.
        else if (QTreeWidget* tree = Control<QTreeWidget>(ids::kBankTree);
                 watched == tree->viewport())
            m_bank.OpenGroupsWhenRoom();
    }
    if ((type == QEvent::MouseButtonPress || type == QEvent::KeyPress) &&
        m_transferPanel.ShowsStatus() && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this)
        m_transferPanel.ClearStatus();
    return TemplateDialog::eventFilter(watched, event);
}

void CLibrarianDlg::DestroyWindow() {
    m_destroyed = true;
    // While every window is as the user left it.
    SaveWindowState(*this);
    m_transferPanel.SetClosing();
    m_deviceTimer.stop();
    if (g_midiDriver)
        g_midiDriver->SetDeviceNotice({});
    // A send or receive still running is stopped and joined before the ports close: the
    // receiver hands back the input buffer it has queued and releases it itself.
    m_transfers.StopAndJoin(kShutdownTransferLimit);
    // The audition worker and the preview player are stopped and joined: no thread outlives the
    // ports it plays on.
    m_audition.Shutdown();
    m_preview.JoinPreviewPlayers();
    m_preview.SaveSettings();
    CloseMidiPorts();
    // The dialog hides; its controls go with the object.
}

void CLibrarianDlg::ConnectEvents() {
    auto button = [this](int id) { return Control<QPushButton>(id); };

    connect(button(ids::kMidiSettingsButton), &QPushButton::clicked, this,
            &CLibrarianDlg::OnMidiSettings);
    connect(button(ids::kSetDirectoryButton), &QPushButton::clicked, this,
            [this] { m_library.SetLibraryDirectory(); });
    connect(button(ids::kSendButton), &QPushButton::clicked, this,
            [this] { m_transferPanel.OnSendButton(); });
    for (int id : {ids::kRangeSlider, ids::kVelocitySlider, ids::kTempoSlider}) {
        QSlider* slider = Control<QSlider>(id);
        connect(slider, &QSlider::valueChanged, this,
                [this, slider] { m_preview.OnPreviewSlider(slider); });
    }
    connect(Control<QCheckBox>(ids::kAutoPreview), &QCheckBox::clicked, this,
            [this] { m_preview.OnAutoPreviewClicked(); });
    connect(Control<QComboBox>(ids::kPreviewType), &QComboBox::currentIndexChanged, this,
            [this] { m_preview.OnPreviewTypeChanged(); });
    connect(button(ids::kPreviewButton), &QPushButton::clicked, this,
            [this] { m_preview.StartPreview(); });
    connect(button(ids::kReceiveButton), &QPushButton::clicked, this,
            [this] { m_transferPanel.OnReceiveButton(); });
    connect(button(ids::kFindButton), &QPushButton::clicked, this,
            [this] { m_search.FindPatches(); });
    QTreeWidget* findResults = Control<QTreeWidget>(ids::kFindResults);
    connect(findResults, &QTreeWidget::itemSelectionChanged, this,
            [this] { m_search.OnFindResultSelected(); });
    connect(button(ids::kAboutButton), &QPushButton::clicked, this, &CLibrarianDlg::OnAbout);
    connect(button(ids::kRenameSlotButton), &QPushButton::clicked, this,
            [this] { m_bank.RenameBankSlot(); });
    connect(button(ids::kClearBankButton), &QPushButton::clicked, this,
            [this] { m_bank.ClearBank(); });
    connect(button(ids::kSetSlotButton), &QPushButton::clicked, this,
            [this] { m_bank.SetBankSlot(); });
    connect(button(ids::kSaveBankButton), &QPushButton::clicked, this,
            [this] { m_bank.SaveBank(); });
    connect(button(ids::kLoadBankButton), &QPushButton::clicked, this,
            [this] { m_bank.LoadBank(); });
    QTreeWidget* tree = Control<QTreeWidget>(ids::kBankTree);
    connect(tree, &QTreeWidget::itemDoubleClicked, this, [this] { m_bank.RenameBankSlot(); });
    connect(findResults, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { m_bank.SetBankSlot(m_search.ResultOf(item)); });
    connect(button(ids::kRecordButton), &QPushButton::clicked, this,
            [this] { m_recorder.OnRecordClicked(); });
    connect(tree, &QTreeWidget::itemSelectionChanged, this, [this] { m_bank.AuditionBankSlot(); });
    // Quit is the dialog's OK; the close box is its Cancel (QDialog's own handling).
    connect(button(ids::kOk), &QPushButton::clicked, this, &QDialog::accept);
}

MainMenuCommands CLibrarianDlg::MenuCommands() {
    MainMenuCommands c;
    c.libraryFolder = [this] { m_library.SetLibraryDirectory(); };
    c.refresh = [this] { RefreshLibraryKeepingSelection(); };
    c.showInFileManager = [this] { m_fileListMenu.ShowLibraryInFileManager(); };
    c.quit = [this] { accept(); };
    c.find = [this] { m_search.FocusQuery(); };
    c.rename = [this] { m_bank.RenameBankSlot(); };
    // From the menu, Send and Receive never stop what runs (their buttons read "Stop" then):
    // they are refused with the message why.
    c.send = [this] { m_transferPanel.OnFileDoubleClicked(); };
    c.receive = [this] { ReceiveFromMenu(transfer::ReceiveScope::Patches); };
    c.receiveWhole = [this] { ReceiveFromMenu(transfer::ReceiveScope::WholeInstrument); };
    c.receiveCard = [this] { ReceiveFromMenu(transfer::ReceiveScope::Card); };
    c.stop = [this] { m_transferPanel.StopRunningTransfer(); };
    c.midiSettings = [this] { OnMidiSettings(); };
    c.loadBank = [this] { m_bank.LoadBank(); };
    c.saveBank = [this] { m_bank.SaveBank(); };
    c.clearSlot = [this] { m_bank.ClearSelectedSlot(); };
    c.patchSheet = [this] { m_sheet.ToggleSheet(); };
    c.about = [this] { OnAbout(); };
    c.undoStack = m_bank.UndoStack();
    return c;
}

void CLibrarianDlg::RefreshLibraryKeepingSelection() {
    const std::filesystem::path file = m_library.SelectedFile();
    const int patch = m_library.SelectedPatch();
    m_library.RefreshFileList();
    if (!file.empty())
        m_library.Select({file, patch}, library::LibraryView::SelectNotice::Quiet);
}

void CLibrarianDlg::ReceiveFromMenu(transfer::ReceiveScope scope) {
    if (m_transfers.IsRunning()) {
        if (g_prompter)
            g_prompter->ShowWarning(transfer::kTransferRunningText);
        return;
    }
    m_transferPanel.Receive(scope);
}

void CLibrarianDlg::OnAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CLibrarianDlg::OnMidiSettings() {
    // A send or receive uses the output, the input and the device byte of the moment.
    if (m_transfers.IsRunning()) {
        if (g_prompter)
            g_prompter->ShowWarning(transfer::kTransferRunningText);
        return;
    }
    CMidiSettingsDlg settings(this);
    if (settings.exec() == QDialog::Accepted)
        ApplyMidiSettings(m_midiRelay.get());
}

void CLibrarianDlg::CheckMidiDevices() {
    // Once shut down, the ports stay closed.
    if (m_destroyed)
        return;
    // A message box below runs its own event loop, in which another notice or the timer may
    // come: that check runs once this one is done.
    if (m_checkingDevices) {
        m_recheckDevices = true;
        return;
    }
    m_checkingDevices = true;
    do {
        m_recheckDevices = false;
        for (const DeviceChange& change : m_deviceWatcher.Check()) {
            if (change.systemStopped) {
                // Said on the window's status line, without a message box for each port: the
                // ports come back by themselves once a server runs. A transfer ends on it and
                // says so itself as well.
                m_midiSystemStopped = true;
                m_transferPanel.ShowStatus(kMidiSystemStoppedStatus);
                continue;
            }
            if (change.kind == DeviceChange::Kind::OutputBack && m_midiSystemStopped) {
                m_midiSystemStopped = false;
                m_transferPanel.ShowStatus("The MIDI system runs again: the output \"" +
                                           change.name + "\" is open.");
            }
            // A transfer using the device stops on the loss and says so itself.
            if (!change.text.empty() && !m_transfers.IsRunning() && g_prompter)
                g_prompter->ShowWarning(change.text);
        }
    } while (m_recheckDevices);
    m_checkingDevices = false;
    UpdateDevicePolling();
}

void CLibrarianDlg::OnMidiDevicesChanged() {
    CheckMidiDevices();
}

void CLibrarianDlg::WatchMidiDevices() {
    // The notice holds the relay weakly and the relay is detached with this window, so a notice
    // that comes after the window has gone does nothing.
    if (g_midiDriver)
        g_midiDriver->SetDeviceNotice([relay = std::weak_ptr<midi::MainThreadRelay>(m_midiRelay)] {
            if (auto alive = relay.lock())
                alive->OnDevicesChanged();
        });
    UpdateDevicePolling();
}

void CLibrarianDlg::UpdateDevicePolling() {
    // A JACK server that ends takes the driver's notices with it; one that starts again is found
    // by a listing, after which the notices come again.
    if (m_destroyed || (g_midiDriver && g_midiDriver->NotifiesDeviceChanges()))
        m_deviceTimer.stop();
    else if (!m_deviceTimer.isActive())
        m_deviceTimer.start();
}

template <typename F> void CLibrarianDlg::PostToWindowThread(F f) {
    if (QThread::currentThread() == thread())
        f();
    else
        m_mailbox.Post(std::move(f));
}

std::filesystem::path CLibrarianDlg::ListedFilePath() {
    // Asked as a send starts, right before the file is read: its stamp then is the stamp of the
    // bytes sent.
    std::filesystem::path path = m_library.ListedFilePath();
    m_sendStartStamp = {path.string(), StampOfFile(path)};
    return path;
}

void CLibrarianDlg::SetProgressRange(int maximum) {
    PostToWindowThread(
        [this, maximum] { Control<QProgressBar>(ids::kProgress)->setRange(0, maximum); });
}

void CLibrarianDlg::SetProgressPosition(int position) {
    PostToWindowThread(
        [this, position] { Control<QProgressBar>(ids::kProgress)->setValue(position); });
}

void CLibrarianDlg::SelectFirstPatch() {
    PostToWindowThread([this] { m_library.SelectFirstPatch(); });
}

void CLibrarianDlg::SetLastSentFile(const std::string& path) {
    // The file as it is now, right after the transfer (a received file has just been written); a
    // later change makes it another file. A sent file changed while it was being sent keeps the
    // stamp it had when the send began, which the file no longer has.
    PostToWindowThread([this, path] {
        LastSentFile file{path, StampOfFile(path)};
        if (!path.empty() && m_sendStartStamp.path == path)
            file.stamp = m_sendStartStamp.stamp;
        m_sendStartStamp = {};
        m_library.SetLastSentFile(file);
    });
}

void CLibrarianDlg::RefreshLibrary() {
    PostToWindowThread([this] {
        m_library.RefreshFileList();
        m_library.SelectLastSentFile();
    });
}

void CLibrarianDlg::ServeCarriedCalls(std::chrono::milliseconds slice) {
    if (QThread::currentThread() == thread())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents,
                                        static_cast<int>(slice.count()));
}

void CLibrarianDlg::TransferEnded(const transfer::TransferResult& result) {
    PostToWindowThread([this, result] {
        m_transferPanel.OnTransferEnded(result);
        // A transfer that the MIDI system's end cut short leaves that reason on the status line.
        if (m_midiSystemStopped && !result.completed)
            m_transferPanel.ShowStatus(kMidiSystemStoppedStatus);
    });
}

void CLibrarianDlg::RecordShortMessage(std::uint32_t packed) {
    m_recorder.RecordShortMessage(packed);
}

} // namespace tessaloom::ui
