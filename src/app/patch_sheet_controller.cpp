/*
 * Shows the Patch Sheet panel for whatever is selected in the bank tree or the library. The panel
 * is made on the first OpenSheet and holds a title bar and a PatchSheetWindow. It is either the
 * last widget of the dock splitter or a Tool window parented to the main window. PlacePanel
 * decides which whenever the sheet opens or the dock or floating state changes. Selection signals
 * from the lists call Follow, which records the source and queues one Update. Update reads the
 * selected bank slot, library patch or library block and hands it to the sheet.
 */
#include "app/patch_sheet_controller.h"

#include "bank/bank.h"
#include "base/control_ids.h"
#include "base/library_paths.h"
#include "base/program_paths.h"
#include "base/ui/dialog_builder.h"
#include "library/sound_index.h"
#include "protocol/block_sheet.h"
#include "protocol/file_contents.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QStyle>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <numeric>

namespace tessaloom::ui {

namespace {

// The button shows the move it would make: "Float" while docked, "Dock" while floating.
constexpr const char* kFloatText = "Float";
constexpr const char* kDockText = "Dock";

// The panel's title bar: a double-click floats or docks the sheet, as on a dock's title bar.
class PanelTitleBar : public QWidget {
public:
    explicit PanelTitleBar(std::function<void()> doubleClicked)
        : m_doubleClicked(std::move(doubleClicked)) {}

protected:
    // Accepting the event keeps the double-click from reaching the panel underneath.
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        m_doubleClicked();
        event->accept();
    }

private:
    std::function<void()> m_doubleClicked;
};

} // namespace

PatchSheetController::PatchSheetController(QDialog* window, library::LibraryView& libraryView,
                                           bank::BankBuilder& bank)
    : m_window(window), m_library(libraryView), m_bank(bank),
      m_patchList(libraryView.PatchListWidget()),
      m_bankTree(ui::FindControl<QTreeWidget>(window, ids::kBankTree)),
      m_findResults(ui::FindControl<QTreeWidget>(window, ids::kFindResults)) {
    // The bank tree counts as the bank source and the other three as the library. A Find result is
    // shown through the library view, which it selects.
    const QList<QWidget*> lists{m_patchList, libraryView.BlockListWidget(), m_bankTree,
                                m_findResults};
    for (QWidget* list : lists) {
        // The key is the window's own (one shortcut for the three lists); the menu shows it.
        auto* action = new QAction(QString(library::kPatchSheetTitle) + "\tCtrl+I", list);
        QObject::connect(action, &QAction::triggered, list, [this, list] {
            // The context-menu entry shows the list it was opened from, whatever the last recorded
            // source was.
            Follow(list == m_bankTree ? Source::BankTree : Source::PatchList);
            OpenSheet();
        });
        list->addAction(action);
        // With ActionsContextMenu, a right-click on the list shows its actions as the menu.
        list->setContextMenuPolicy(Qt::ActionsContextMenu);
    }

    m_library.AddPatchListener([this](const auto&) { Follow(Source::PatchList); });
    // The library's other blocks (performances, the rhythm setup, the system) are shown as the
    // library's selection too: which list it is, the tab shown says.
    m_library.SetBlockSelected(
        [this](const std::string&, const std::string&) { Follow(Source::PatchList); });
    // Without a tab bar of that name nothing is connected, and tab changes update the sheet only
    // through the other signals.
    if (auto* tabs = window->findChild<QTabBar*>(QString::fromLatin1(library::kListTabsName)))
        QObject::connect(tabs, &QTabBar::currentChanged, window,
                         [this] { Follow(Source::PatchList); });
    // A Find result selects its file and patch in the library view.
    QObject::connect(m_findResults, &QTreeWidget::itemSelectionChanged, window,
                     [this] { Follow(Source::PatchList); });
    QObject::connect(m_bankTree, &QTreeWidget::itemSelectionChanged, window,
                     [this] { Follow(Source::BankTree); });
}

PatchSheetController::~PatchSheetController() {
    // The sheet and the title bar are children of the panel and go with it. The panel's
    // connections capture this, so the panel must not outlive the controller.
    delete m_panel.data();
}

void PatchSheetController::SetDock(QSplitter* splitter) {
    m_dock = splitter;
    // Keeps the panel's current visibility while moving it to or from the new dock.
    if (m_panel)
        PlacePanel(SheetShown());
}

void PatchSheetController::OpenSheet() {
    if (!m_panel)
        MakePanel();
    // Called on each open, not only when the panel is made.
    m_sheet->WatchLibrary(g_libraryDir, ProgramFilePath(library::kSoundIndexFileName));
    // The content is set before the panel appears, so it never shows a stale patch.
    Update();
    PlacePanel(true);
    // A floating panel may be behind the main window; a docked one is already in view.
    if (SheetFloating()) {
        m_panel->raise();
        m_panel->activateWindow();
    }
}

void PatchSheetController::CloseSheet() {
    if (m_panel)
        m_panel->hide();
}

void PatchSheetController::ToggleSheet() {
    if (SheetShown()) {
        CloseSheet();
        return;
    }
    // The source follows the focused list when the key is pressed from one of them; with focus
    // elsewhere, the last recorded source stays.
    const QWidget* focus = m_window->focusWidget();
    if (focus == m_bankTree)
        m_source = Source::BankTree;
    else if (focus == m_patchList || focus == m_library.BlockListWidget() || focus == m_findResults)
        m_source = Source::PatchList;
    OpenSheet();
}

bool PatchSheetController::SheetShown() const {
    return m_panel && !m_panel->isHidden();
}

bool PatchSheetController::SheetFloating() const {
    // Without a dock there is nowhere to dock, so the panel floats whatever m_floating says.
    return m_floating || !m_dock;
}

void PatchSheetController::SetFloating(bool floating) {
    m_floating = floating;
    if (m_panel)
        PlacePanel(SheetShown());
}

void PatchSheetController::MakePanel() {
    m_panel = new QWidget;
    m_panel->setObjectName("sheetPanel");
    m_panel->setWindowTitle(library::kPatchSheetTitle);

    // The double-click does nothing while there is no dock, just as the float button is hidden
    // then.
    auto* bar = new PanelTitleBar([this] {
        if (m_dock)
            SetFloating(!SheetFloating());
    });
    bar->setObjectName("sheetTitleBar");
    auto* caption = new QLabel(library::kPatchSheetTitle, bar);
    QFont bold = caption->font();
    bold.setBold(true);
    caption->setFont(bold);
    m_floatButton = new QPushButton(kFloatText, bar);
    m_floatButton->setObjectName("sheetFloat");
    auto* close = new QToolButton(bar);
    close->setObjectName("sheetClose");
    close->setIcon(m_panel->style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close->setAutoRaise(true);
    close->setToolTip("Hide the Patch Sheet (Ctrl+I)");
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(4, 2, 2, 2);
    barLayout->addWidget(caption);
    barLayout->addStretch(1);
    barLayout->addWidget(m_floatButton);
    barLayout->addWidget(close);

    m_sheet = new library::PatchSheetWindow(m_panel);
    m_sheet->SetOpenPlace(
        [this](const std::string& fileName, int record) { OpenPlace(fileName, record); });
    auto* layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(m_sheet, 1);
    // The panel starts at the sheet's own size; the dock or the floating placement may change it.
    m_panel->resize(m_sheet->size());
    // Kept hidden until PlacePanel decides where it goes and whether it shows.
    m_panel->hide();

    QObject::connect(m_floatButton, &QPushButton::clicked, m_panel,
                     [this] { SetFloating(!SheetFloating()); });
    QObject::connect(close, &QToolButton::clicked, m_panel, [this] { CloseSheet(); });
}

void PatchSheetController::PlacePanel(bool shown) {
    const bool floating = SheetFloating();
    m_floatButton->setText(floating ? kDockText : kFloatText);
    m_floatButton->setToolTip(floating ? "Put the sheet back beside the lists"
                                       : "Show the sheet in a window of its own");
    m_floatButton->setVisible(m_dock != nullptr);
    if (floating) {
        // The panel is re-parented only when it is not already a Tool window of the main window,
        // so a floating panel keeps its place and size across hides and shows.
        if (m_panel->parentWidget() != m_window || !m_panel->isWindow()) {
            // Where it stood on the screen, as a window of its own.
            const QPoint at = m_panel->parentWidget() ? m_panel->mapToGlobal(QPoint(0, 0))
                                                      : m_window->geometry().topRight();
            // A panel squeezed small in the splitter grows to at least its size hint as a window.
            const QSize size = m_panel->size().expandedTo(m_panel->sizeHint());
            // setParent hides the widget, which is why visibility is set again below.
            m_panel->setParent(m_window, Qt::Tool);
            m_panel->resize(size);
            m_panel->move(at);
        }
        m_panel->setVisible(shown);
        return;
    }
    const int index = m_dock->indexOf(m_panel);
    // addWidget moves a panel that is already in the splitter to the last position, and turns a
    // floating panel back into a child, so the panel always ends up last.
    if (index < 0 || index != m_dock->count() - 1 || m_panel->isWindow())
        m_dock->addWidget(m_panel);
    m_panel->setVisible(shown);
    if (!shown)
        return;
    // A panel docked for the first time (or squeezed to nothing) gets a sheet's width, taken
    // from the widest of the others.
    QList<int> sizes = m_dock->sizes();
    const int last = static_cast<int>(sizes.size()) - 1;
    const int total = std::accumulate(sizes.begin(), sizes.end(), 0);
    // The panel gets at most half the splitter. For example, sizes [600, 400, 0] with a hint width
    // of 350 give wanted 350; the widest of the others, 600, gives up 350, and the sizes become
    // [250, 400, 350].
    const int wanted = std::min(m_panel->sizeHint().width(), total / 2);
    // A total of 0 means the splitter has no sizes yet, and last < 1 means the panel is its only
    // widget; in either case, or when the panel is already wide enough, the sizes are left as they
    // are.
    if (total <= 0 || last < 1 || sizes[last] >= wanted)
        return;
    auto widest = std::max_element(sizes.begin(), sizes.end() - 1);
    // Never takes more than the widest widget has, so no size becomes negative.
    const int taken = std::min(wanted - sizes[last], *widest);
    *widest -= taken;
    sizes[last] += taken;
    m_dock->setSizes(sizes);
}

void PatchSheetController::OpenSheetOnLibraryPatch() {
    m_source = Source::PatchList;
    OpenSheet();
}

void PatchSheetController::Follow(Source source) {
    m_source = source;
    // The source is recorded even while the sheet is hidden, so the next open shows the right
    // list. While an update is pending, further selections only change the source.
    if (!SheetShown() || m_updatePosted)
        return;
    // After the main window's own handling of the selection (a Find result selects its patch in
    // the library view first); a burst of selections gives one update.
    m_updatePosted = true;
    // Queued with the sheet as context, so the update runs after the current event's handling and
    // is dropped if the sheet is destroyed first.
    QMetaObject::invokeMethod(
        m_sheet,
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
        // A negative slot means no selection in the bank tree.
        const int slot = m_bank.SelectedSlot();
        if (slot < 0) {
            m_sheet->ShowNothing("No bank slot selected.");
            return;
        }
        // A bank patch has no file name; the slot number stands as its record.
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
    // On the blocks tab the library selects a block by label, not a patch by record.
    if (m_library.ShownTab() == library::kBlocksTab) {
        ShowLibraryBlock();
        return;
    }
    const int record = m_library.SelectedPatch();
    const std::filesystem::path& file = m_library.ListedFilePath();
    if (record < 0 || file.empty()) {
        m_sheet->ShowNothing("No patch selected.");
        return;
    }
    // The file is read again on every update, so the sheet shows what the file holds now, not when
    // it was listed.
    const library::FileBodies bodies = library::ReadFileBodies(file);
    // A record past the bodies read, because the file is shorter now or could not be read, shows
    // the file name with the read error.
    if (static_cast<std::size_t>(record) >= bodies.bodies.size()) {
        m_sheet->ShowNothing(QString::fromStdString(file.filename().string()) +
                             " cannot be read: " + QString::fromStdString(bodies.error));
        return;
    }
    m_sheet->ShowPatch(
        {file.filename().string(), record, bodies.bodies[static_cast<std::size_t>(record)]});
}

void PatchSheetController::ShowLibraryBlock() {
    const std::string label = m_library.SelectedBlockLabel();
    const std::filesystem::path& file = m_library.ListedFilePath();
    if (label.empty() || file.empty()) {
        m_sheet->ShowNothing("Nothing selected.");
        return;
    }
    const QString fileName = QString::fromStdString(file.filename().string());
    const protocol::FileContents contents = protocol::ReadFileContents(file);
    // Only a file that cannot be opened is refused here; with any other status the blocks read are
    // still searched.
    if (contents.status == protocol::FileContents::Status::CannotOpen) {
        m_sheet->ShowNothing(fileName +
                             " cannot be read: " + QString::fromStdString(contents.error));
        return;
    }
    // The first block whose label matches is shown.
    const auto held = std::find_if(
        contents.blocks.begin(), contents.blocks.end(),
        [&label](const protocol::HeldBlock& block) { return block.block->Label() == label; });
    if (held == contents.blocks.end()) {
        // The file changed since it was listed.
        m_sheet->ShowNothing(fileName + " no longer holds " + QString::fromStdString(label) + ".");
        return;
    }
    m_sheet->ShowBlock({file.filename().string(), label, held->block->kind, held->data,
                        protocol::ProgramNamesOf(contents)});
}

// Called when the sheet asks to open a place. Success sets the source to the library and updates
// right away, not through Follow's queue; failure leaves the source as it was.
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
