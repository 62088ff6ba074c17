#pragma once

// Puts the main window's controls into layouts: the menu bar on top, the status bar at the
// bottom, and between them splitters that the user can move. The library (the file list's group)
// beside the rest ("librarySplitter"), the patch list above the bank and Find row
// ("bankSplitter"), and the preview column on the right at its own width. The whole main area is
// the first widget of "sheetSplitter", beside which the Patch Sheet panel can stand. Extra room
// goes to the lists, never into gaps between controls.

#include <QMenuBar>
#include <QSize>
#include <QSplitter>
#include <QStatusBar>
#include <QTreeWidget>

namespace tessaloom::ui {

class TemplateDialog;

struct MainLayout {
    QSplitter* sheetSplitter = nullptr;
    QSplitter* librarySplitter = nullptr;
    QSplitter* bankSplitter = nullptr;
};

// `patchListMinimum` is the size at which the patch list shows a whole dump without scrolling:
// the window is never smaller than what that needs. The lists keep at least the size the
// template gives them.
MainLayout LayOutMainWindow(TemplateDialog& window, QMenuBar* menus, QStatusBar* statusBar,
                            QSize patchListMinimum);

} // namespace tessaloom::ui
