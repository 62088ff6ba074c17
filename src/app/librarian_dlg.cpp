#include "app/librarian_dlg.h"

#include "app/about_dlg.h"
#include "app/artwork.h"
#include "app/midi_settings_dlg.h"
#include "audition/patch_audition.h"
#include "audition/preview_settings.h"
#include "base/control_ids.h"
#include "base/library_paths.h"
#include "base/profile_file.h"
#include "base/program_paths.h"
#include "base/prompter.h"
#include "base/settings_keys.h"
#include "midi/device_watcher.h"
#include "midi/midi_ports.h"

#include <QCheckBox>
#include <QComboBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QThread>
#include <QTreeWidget>

#include <filesystem>

namespace tessaloom::ui {

namespace {

constexpr int kPatchColumnWidth = 140; // pixels
constexpr int kFindResultTabStop = 65; // dialog units
// Long enough for a transfer to notice the stop between two waits, short enough that quitting
// never feels stuck.
constexpr std::chrono::milliseconds kShutdownTransferLimit{3000};
// How often the chosen devices are looked for: soon enough that a send after replugging finds
// the device again, rare enough to cost nothing.
constexpr std::chrono::milliseconds kDeviceCheckInterval{1000};

} // namespace

CLibrarianDlg::CLibrarianDlg(QWidget* parent)
    : TemplateDialog(ids::kMainDialog, parent), m_hIcon(ProgramIcon()),
      m_midiRelay(std::make_shared<midi::MainThreadRelay>(this, this)), m_library(this),
      m_recorder(nullptr, m_midiRelay.get()), m_preview(this, m_recorder), m_audition(this),
      m_transfers(this, m_midiRelay), m_search(this, m_library), m_bank(this, m_library) {
    m_recorder.SetView(&m_preview);
    m_transfers.SetStopPreview([this] { m_preview.StopPreview(); });
    m_bank.SetHooks({.stopPreview = [this] { m_preview.StopPreview(); },
                     .startPreview = [this] { m_preview.StartPreview(); },
                     .refreshLibrary =
                         [this] {
                             m_library.RefreshFileList();
                             m_library.SelectLastSentFile();
                         },
                     .transferRunning = [this] { return m_transfers.IsRunning(); }});
    // A search result always goes in with Data Sets, even from the last-sent file.
    m_search.SetAuditionFilePatch([this](const std::string& fileName, int index) {
        audition::AuditionFilePatch(LibraryFilePath(fileName).string(), index);
        if (g_autoPreview.load())
            m_preview.StartPreview();
    });
    m_deviceTimer.setInterval(kDeviceCheckInterval);
    connect(&m_deviceTimer, &QTimer::timeout, this, &CLibrarianDlg::CheckMidiDevices);
    ConnectEvents();
}

CLibrarianDlg::~CLibrarianDlg() {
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
    m_recorder.m_recording = false;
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
    if (g_midiDriver && g_prompter)
        if (const std::string error = g_midiDriver->StartupError(); !error.empty())
            g_prompter->ShowWarning(error);
    ApplyMidiSettings(m_midiRelay.get());
    WatchMidiDevices();
    SetColumnWidth(Control<QListWidget>(ids::kPatchList), kPatchColumnWidth);
    m_library.RefreshFileList();
    g_lastSentFile = settings::Read(settings::kLastSentFile);
    m_library.ShowLastSentFile();
    m_library.SelectLastSentFile();
    SetTabStop(Control<QListWidget>(ids::kFindResults), Units().X(kFindResultTabStop));
    m_logoBitmap = DrawLogoBitmap(palette());
    SetPicture(Control<QLabel>(ids::kLogo), m_logoBitmap);
    m_preview.SetLabels();
    m_bank.m_bankModified = false;
    m_bank.ClearBank();
    return true;
}

void CLibrarianDlg::done(int result) {
    if (!m_destroyed && !m_bank.ConfirmDiscardBank())
        return;
    if (!m_destroyed)
        DestroyWindow();
    TemplateDialog::done(result);
}

void CLibrarianDlg::DestroyWindow() {
    m_destroyed = true;
    m_deviceTimer.stop();
    if (g_midiDriver)
        g_midiDriver->SetDeviceNotice({});
    // A send or receive still running is stopped and joined before the ports close: the
    // receiver hands back the input buffer it has queued and releases it itself.
    m_transfers.StopAndJoin(kShutdownTransferLimit);
    // The preview player is stopped and joined: no thread outlives the ports it plays on.
    m_preview.JoinPreviewPlayers();
    m_preview.SaveSettings();
    CloseMidiPorts();
    // The dialog hides; its controls go with the object.
}

void CLibrarianDlg::ConnectEvents() {
    auto button = [this](int id) { return Control<QPushButton>(id); };
    auto list = [this](int id) { return Control<QListWidget>(id); };

    connect(button(ids::kMidiSettingsButton), &QPushButton::clicked, this,
            &CLibrarianDlg::OnMidiSettings);
    connect(button(ids::kSetDirectoryButton), &QPushButton::clicked, this,
            [this] { m_library.SetLibraryDirectory(); });
    connect(list(ids::kFileList), &QListWidget::itemSelectionChanged, this,
            [this] { m_library.RefreshPatchList(); });
    connect(list(ids::kFileList), &QListWidget::itemDoubleClicked, this,
            [this] { m_transfers.SendDumpFile(); });
    connect(list(ids::kPatchList), &QListWidget::itemSelectionChanged, this,
            [this] { m_audition.OnPatchSelected(); });
    connect(button(ids::kSendButton), &QPushButton::clicked, this,
            [this] { m_transfers.SendDumpFile(); });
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
            [this] { m_transfers.ReceiveDump(); });
    connect(button(ids::kFindButton), &QPushButton::clicked, this,
            [this] { m_search.FindPatches(); });
    connect(list(ids::kFindResults), &QListWidget::itemSelectionChanged, this,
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
    connect(list(ids::kPatchList), &QListWidget::itemDoubleClicked, this,
            [this] { m_bank.SetBankSlot(); });
    QTreeWidget* tree = Control<QTreeWidget>(ids::kBankTree);
    connect(tree, &QTreeWidget::itemDoubleClicked, this, [this] { m_bank.RenameBankSlot(); });
    connect(list(ids::kFindResults), &QListWidget::itemDoubleClicked, this,
            [this] { m_bank.SetBankSlot(); });
    connect(button(ids::kRecordButton), &QPushButton::clicked, this,
            [this] { m_recorder.OnRecordClicked(); });
    connect(tree, &QTreeWidget::itemSelectionChanged, this, [this] { m_bank.AuditionBankSlot(); });
    // Quit is the dialog's OK; Escape and the close box are its Cancel (QDialog's own handling).
    connect(button(ids::kOk), &QPushButton::clicked, this, &QDialog::accept);
}

void CLibrarianDlg::OnAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CLibrarianDlg::OnMidiSettings() {
    // A send or receive uses the output, the input and the device byte of the moment.
    if (m_transfers.IsRunning()) {
        if (g_prompter)
            g_prompter->ShowWarning(library::kTransferRunningText);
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
        QMetaObject::invokeMethod(this, f, Qt::QueuedConnection);
}

std::filesystem::path CLibrarianDlg::ListedFilePath() {
    return m_library.ListedFilePath();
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
    PostToWindowThread([this, path] { m_library.SetLastSentFile(path); });
}

void CLibrarianDlg::RefreshLibrary() {
    PostToWindowThread([this] {
        m_library.RefreshFileList();
        m_library.SelectLastSentFile();
    });
}

void CLibrarianDlg::RecordShortMessage(std::uint32_t packed) {
    m_recorder.RecordShortMessage(packed);
}

} // namespace tessaloom::ui
