#include "app/main_layout.h"

#include "base/control_ids.h"
#include "base/ui/template_dialog.h"
#include "library/ui/library_view.h"
#include "library/ui/patch_search.h"
#include "transfer/ui/transfer_panel.h"

#include <QBoxLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QToolButton>

#include <algorithm>

namespace tessaloom::ui {

namespace {

QSplitter* NewSplitter(Qt::Orientation orientation, const char* name, QWidget* parent) {
    auto* splitter = new QSplitter(orientation, parent);
    splitter->setObjectName(QString::fromLatin1(name));
    // A list pushed to nothing by a drag would be lost from sight with no way to tell.
    splitter->setChildrenCollapsible(false);
    return splitter;
}

} // namespace

MainLayout LayOutMainWindow(TemplateDialog& window, QMenuBar* menus, QStatusBar* statusBar,
                            QSize patchListMinimum) {
    const auto control = [&window](int id) { return window.Control<QWidget>(id); };
    const auto group = [&window](const char* name) {
        return window.findChild<QGroupBox*>(QString::fromLatin1(name));
    };
    // A list keeps at least its template size in the direction that does not matter less.
    const auto keepTemplateSize = [&](int id, bool width, bool height) {
        const QSize templateSize = window.TemplateSizeOfControl(id);
        QWidget* list = control(id);
        list->setMinimumSize(width ? templateSize.width() : 0, height ? templateSize.height() : 0);
    };

    MainLayout layout;
    auto* top = new QVBoxLayout(&window);
    top->setMenuBar(menus);
    top->setSpacing(0);
    top->setContentsMargins(0, 0, 0, 0);

    layout.sheetSplitter = NewSplitter(Qt::Horizontal, "sheetSplitter", &window);
    top->addWidget(layout.sheetSplitter, 1);
    top->addWidget(statusBar);

    auto* mainArea = new QWidget(layout.sheetSplitter);
    mainArea->setObjectName(QStringLiteral("mainArea"));
    layout.sheetSplitter->addWidget(mainArea);
    // The Patch Sheet panel docks as the splitter's second widget (PatchSheetController::SetDock).
    auto* mainRow = new QHBoxLayout(mainArea);

    layout.librarySplitter = NewSplitter(Qt::Horizontal, "librarySplitter", mainArea);
    mainRow->addWidget(layout.librarySplitter, 1);

    // The library: files, the transfer buttons, progress and the last-sent file.
    QGroupBox* files = group("libraryGroup");
    auto* filesColumn = new QVBoxLayout(files);
    filesColumn->addWidget(control(ids::kFileList), 1);
    filesColumn->addWidget(control(ids::kSetDirectoryButton));
    auto* transferRow = new QHBoxLayout;
    transferRow->addWidget(control(ids::kSendButton));
    transferRow->addWidget(control(ids::kReceiveButton));
    // The transfer panel's menu of what to receive.
    if (auto* receiveChoice = window.findChild<QToolButton*>(
            QString::fromLatin1(transfer::kReceiveChoiceName), Qt::FindDirectChildrenOnly))
        transferRow->addWidget(receiveChoice);
    filesColumn->addLayout(transferRow);
    filesColumn->addWidget(control(ids::kProgress));
    // The outcome line is shown on the status bar; the text keeps it for whoever reads it.
    control(ids::kTransferStatus)->hide();
    filesColumn->addWidget(control(ids::kLastFileLabel));
    keepTemplateSize(ids::kFileList, true, false);
    layout.librarySplitter->addWidget(files);

    layout.bankSplitter = NewSplitter(Qt::Vertical, "bankSplitter", layout.librarySplitter);
    layout.librarySplitter->addWidget(layout.bankSplitter);

    auto* patches = static_cast<QGroupBox*>(control(ids::kFileGroup));
    auto* patchColumn = new QVBoxLayout(patches);
    // The tabs over the patch list, and the list of the file's other blocks that takes the
    // patch list's place on the second tab.
    if (auto* tabs = patches->findChild<QWidget*>(QString::fromLatin1(library::kListTabsName)))
        patchColumn->addWidget(tabs);
    patchColumn->addWidget(control(ids::kPatchList));
    control(ids::kPatchList)->setMinimumSize(patchListMinimum);
    if (auto* blocks = patches->findChild<QWidget*>(QString::fromLatin1(library::kBlockListName))) {
        patchColumn->addWidget(blocks);
        blocks->setMinimumSize(patchListMinimum);
    }
    layout.bankSplitter->addWidget(patches);

    auto* bankAndFind = new QWidget(layout.bankSplitter);
    bankAndFind->setObjectName(QStringLiteral("bankAndFind"));
    auto* bankAndFindRow = new QHBoxLayout(bankAndFind);
    bankAndFindRow->setContentsMargins(0, 0, 0, 0);
    QGroupBox* bank = group("bankGroup");
    auto* bankRow = new QHBoxLayout(bank);
    bankRow->addWidget(control(ids::kBankTree), 1);
    auto* bankButtons = new QVBoxLayout;
    for (int id : {ids::kSetSlotButton, ids::kRenameSlotButton, ids::kClearBankButton,
                   ids::kLoadBankButton, ids::kSaveBankButton})
        bankButtons->addWidget(control(id));
    bankButtons->addStretch(1);
    bankRow->addLayout(bankButtons);
    keepTemplateSize(ids::kBankTree, true, true);
    bankAndFindRow->addWidget(bank, 1);

    QGroupBox* find = group("findGroup");
    auto* findColumn = new QVBoxLayout(find);
    auto* queryRow = new QHBoxLayout;
    queryRow->addWidget(control(ids::kFindEdit), 1);
    queryRow->addWidget(control(ids::kFindButton));
    findColumn->addLayout(queryRow);
    auto* tagRow = new QHBoxLayout;
    tagRow->addWidget(
        window.findChild<QWidget*>(QString::fromLatin1(library::kTagFilterLabelName)));
    tagRow->addWidget(window.findChild<QWidget*>(QString::fromLatin1(library::kTagFilterName)), 1);
    findColumn->addLayout(tagRow);
    findColumn->addWidget(control(ids::kFindResults), 1);
    findColumn->addWidget(control(ids::kFindCount));
    keepTemplateSize(ids::kFindResults, true, true);
    bankAndFindRow->addWidget(find, 1);
    layout.bankSplitter->addWidget(bankAndFind);

    // Extra room is shared out in proportion to what each side of a splitter has: most of the
    // width goes to the patch list and the bank and Find row, the height to both rows alike.
    // A splitter gives extra room only to the widgets that ask for it.
    files->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    patches->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    bankAndFind->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    // The preview column, with the window's own buttons under it, at its natural width.
    auto* rightColumn = new QVBoxLayout;
    QGroupBox* preview = group("previewGroup");
    auto* previewColumn = new QVBoxLayout(preview);
    previewColumn->addWidget(control(ids::kPreviewButton));
    previewColumn->addWidget(control(ids::kAutoPreview));
    previewColumn->addWidget(window.findChild<QWidget*>(QStringLiteral("previewTypeLabel")));
    previewColumn->addWidget(control(ids::kPreviewType));
    previewColumn->addWidget(control(ids::kRecordButton));
    for (const auto& [label, slider] : {std::pair{ids::kRangeLabel, ids::kRangeSlider},
                                        std::pair{ids::kVelocityLabel, ids::kVelocitySlider},
                                        std::pair{ids::kTempoLabel, ids::kTempoSlider}}) {
        previewColumn->addWidget(control(label));
        previewColumn->addWidget(control(slider));
    }
    rightColumn->addWidget(preview);
    rightColumn->addWidget(control(ids::kAboutButton));
    rightColumn->addWidget(control(ids::kMidiSettingsButton));
    rightColumn->addWidget(control(ids::kLogo), 0, Qt::AlignHCenter);
    rightColumn->addStretch(1);
    rightColumn->addWidget(control(ids::kOk));
    mainRow->addLayout(rightColumn);
    // The column is as wide as the template made it, whatever the window's width.
    preview->setFixedWidth(window.TemplateSizeOfControl(ids::kPreviewButton).width() +
                           preview->contentsMargins().left() + preview->contentsMargins().right() +
                           previewColumn->contentsMargins().left() +
                           previewColumn->contentsMargins().right());
    return layout;
}

} // namespace tessaloom::ui
