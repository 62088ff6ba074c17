#include "app/patch_sheet_controller.h"

#include "bank/bank.h"
#include "base/control_ids.h"
#include "base/library_paths.h"
#include "base/program_paths.h"
#include "base/ui/dialog_builder.h"
#include "library/sound_index.h"

#include <QAction>
#include <QKeySequence>
#include <QShortcut>

namespace tessaloom::ui {

PatchSheetController::PatchSheetController(QDialog* window, library::LibraryView& libraryView,
                                           bank::BankBuilder& bank)
    : m_window(window), m_library(libraryView), m_bank(bank),
      m_patchList(libraryView.PatchListWidget()),
      m_bankTree(ui::FindControl<QTreeWidget>(window, ids::kBankTree)),
      m_findResults(ui::FindControl<QListWidget>(window, ids::kFindResults)) {
    const QList<QWidget*> lists{m_patchList, m_bankTree, m_findResults};
    for (QWidget* list : lists) {
        // The key is the window's own (one shortcut for the three lists); the menu shows it.
        auto* action = new QAction(QString(library::kPatchSheetTitle) + "\tCtrl+I", list);
        QObject::connect(action, &QAction::triggered, list, [this, list] {
            Follow(list == m_bankTree ? Source::BankTree : Source::PatchList);
            OpenSheet();
        });
        list->addAction(action);
        list->setContextMenuPolicy(Qt::ActionsContextMenu);
    }
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_I), window);
    QObject::connect(shortcut, &QShortcut::activated, window, [this] {
        const QWidget* focus = m_window->focusWidget();
        if (focus == m_bankTree)
            m_source = Source::BankTree;
        else if (focus == m_patchList || focus == m_findResults)
            m_source = Source::PatchList;
        OpenSheet();
    });

    m_library.AddPatchListener([this](const auto&) { Follow(Source::PatchList); });
    // A Find result selects its file and patch in the library view.
    QObject::connect(m_findResults, &QListWidget::itemSelectionChanged, window,
                     [this] { Follow(Source::PatchList); });
    QObject::connect(m_bankTree, &QTreeWidget::itemSelectionChanged, window,
                     [this] { Follow(Source::BankTree); });
}

PatchSheetController::~PatchSheetController() = default;

void PatchSheetController::OpenSheet() {
    if (!m_sheet) {
        m_sheet = std::make_unique<library::PatchSheetWindow>(m_window);
        m_sheet->SetOpenPlace(
            [this](const std::string& fileName, int record) { OpenPlace(fileName, record); });
    }
    m_sheet->WatchLibrary(g_libraryDir, ProgramFilePath(library::kSoundIndexFileName));
    Update();
    m_sheet->show();
    m_sheet->raise();
    m_sheet->activateWindow();
}

void PatchSheetController::OpenSheetOnLibraryPatch() {
    m_source = Source::PatchList;
    OpenSheet();
}

void PatchSheetController::Follow(Source source) {
    m_source = source;
    if (!m_sheet || !m_sheet->isVisible() || m_updatePosted)
        return;
    // After the main window's own handling of the selection (a Find result selects its patch in
    // the library view first); a burst of selections gives one update.
    m_updatePosted = true;
    QMetaObject::invokeMethod(
        m_sheet.get(),
        [this] {
            m_updatePosted = false;
            Update();
        },
        Qt::QueuedConnection);
}

void PatchSheetController::Update() {
    if (!m_sheet)
        return;
    if (m_source == Source::BankTree) {
        const int slot = m_bank.SelectedSlot();
        if (slot < 0) {
            m_sheet->ShowNothing("No bank slot selected.");
            return;
        }
        library::SheetPatch patch{"", slot,
                                  m_bank.Contents().slots[static_cast<std::size_t>(slot)]};
        if (bank::IsEmptySlot(patch.body))
            m_sheet->ShowNothing("Bank slot " +
                                 QString::fromStdString(protocol::SlotIndex{slot}.Label()) +
                                 " is empty.");
        else
            m_sheet->ShowPatch(patch);
        return;
    }
    const int record = m_library.SelectedPatch();
    const std::filesystem::path& file = m_library.ListedFilePath();
    if (record < 0 || file.empty()) {
        m_sheet->ShowNothing("No patch selected.");
        return;
    }
    const library::FileBodies bodies = library::ReadFileBodies(file);
    if (static_cast<std::size_t>(record) >= bodies.bodies.size()) {
        m_sheet->ShowNothing(QString::fromStdString(file.filename().string()) +
                             " cannot be read: " + QString::fromStdString(bodies.error));
        return;
    }
    m_sheet->ShowPatch(
        {file.filename().string(), record, bodies.bodies[static_cast<std::size_t>(record)]});
}

void PatchSheetController::OpenPlace(const std::string& fileName, int record) {
    // As the musician's own choice: the patch is auditioned and the sheet follows.
    if (!m_library.Select({LibraryFilePath(fileName), record},
                          library::LibraryView::SelectNotice::AsUser)) {
        m_sheet->ShowNothing(QString::fromStdString(fileName) + " is no longer in the library.");
        return;
    }
    m_source = Source::PatchList;
    Update();
}

} // namespace tessaloom::ui
