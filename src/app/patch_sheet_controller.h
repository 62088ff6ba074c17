#pragma once

#include "bank/ui/bank_builder.h"
#include "library/ui/library_view.h"
#include "library/ui/patch_sheet_window.h"

#include <QDialog>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>

#include <string>

namespace tessaloom::ui {

// Hooks the Patch Sheet into the main window: a panel beside the lists that can float as a tool
// window of its own; the "Patch Sheet" entry of the context menus of the patch list, the bank
// tree and the Find results; the Ctrl+I key that shows and hides it; and following their
// selection while the sheet is shown.
class PatchSheetController {
public:
    PatchSheetController(QDialog* window, library::LibraryView& libraryView,
                         bank::BankBuilder& bank);
    ~PatchSheetController();

    // The splitter the panel docks into, as its last widget. Until one is given, the sheet
    // floats.
    void SetDock(QSplitter* splitter);
    // Shows the sheet (docked unless it was made to float) on the selected patch; a floating
    // sheet is raised.
    void OpenSheet();
    void CloseSheet();
    // Ctrl+I: shows the sheet on the selection of the list that has the focus, or hides it.
    void ToggleSheet();
    bool SheetShown() const;
    // Whether the sheet is (or, hidden, will be shown as) a window of its own. Without a dock it
    // always floats.
    bool SheetFloating() const;
    void SetFloating(bool floating);

    library::PatchSheetWindow* Window() const { return m_sheet; }
    // The panel around the sheet: its title bar, with the Float / Dock button.
    QWidget* Panel() const { return m_panel; }
    QPushButton* FloatButton() const { return m_floatButton; }
    // Opens it on the library's selected patch, whatever list was chosen in last (the start-up,
    // which selects the remembered patch after the bank's first slot).
    void OpenSheetOnLibraryPatch();

private:
    enum class Source { PatchList, BankTree };
    void Follow(Source source);
    void Update();
    // The block selected on the library's Performances tab: a performance, the rhythm setup,
    // the system settings or a card's block.
    void ShowLibraryBlock();
    void OpenPlace(const std::string& fileName, int record);
    void MakePanel();
    // Puts the panel where SheetFloating() says, shown or hidden.
    void PlacePanel(bool shown);

    QDialog* m_window;
    library::LibraryView& m_library;
    bank::BankBuilder& m_bank;
    QWidget* m_patchList;
    QTreeWidget* m_bankTree;
    QTreeWidget* m_findResults;
    Source m_source = Source::PatchList;
    bool m_updatePosted = false;
    bool m_floating = false;
    QPointer<QSplitter> m_dock;
    // Owned here; docked it is a child of the splitter, which would delete it with the window.
    QPointer<QWidget> m_panel;
    library::PatchSheetWindow* m_sheet = nullptr;
    QPushButton* m_floatButton = nullptr;
};

} // namespace tessaloom::ui
