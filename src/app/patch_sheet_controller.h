#pragma once

#include "bank/ui/bank_builder.h"
#include "library/ui/library_view.h"
#include "library/ui/patch_sheet_window.h"

#include <QDialog>
#include <QListWidget>
#include <QTreeWidget>

#include <memory>
#include <string>

namespace tessaloom::ui {

// Hooks the sheet window into the main window: the "Patch Sheet" entry of the context menus of
// the patch list, the bank tree and the Find results, the Ctrl+I key, and following their
// selection while the window is open.
class PatchSheetController {
public:
    PatchSheetController(QDialog* window, library::LibraryView& libraryView,
                         bank::BankBuilder& bank);
    ~PatchSheetController();

    // Opens (or raises) the window on the selected patch.
    void OpenSheet();
    // Opens it on the library's selected patch, whatever list was chosen in last (the start-up,
    // which selects the remembered patch after the bank's first slot).
    void OpenSheetOnLibraryPatch();
    library::PatchSheetWindow* Window() const { return m_sheet.get(); }

private:
    enum class Source { PatchList, BankTree };
    void Follow(Source source);
    void Update();
    void OpenPlace(const std::string& fileName, int record);

    QDialog* m_window;
    library::LibraryView& m_library;
    bank::BankBuilder& m_bank;
    QWidget* m_patchList;
    QTreeWidget* m_bankTree;
    QListWidget* m_findResults;
    Source m_source = Source::PatchList;
    bool m_updatePosted = false;
    std::unique_ptr<library::PatchSheetWindow> m_sheet;
};

} // namespace tessaloom::ui
