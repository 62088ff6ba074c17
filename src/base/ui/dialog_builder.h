#pragma once

// Dialog templates (resources/dialogs/*.json) and the one builder that turns a template into
// controls: each control placed at its position in dialog units, with its text, mnemonic, styles,
// numeric ID and the template order as tab order.

#include <QDialog>
#include <QFont>
#include <QListWidget>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <vector>

namespace tessaloom::ui {

// Controls without an ID of their own (frames, labels) carry this one.
inline constexpr int kNoControlId = -1;

enum class ControlKind {
    GroupBox,
    ListBox,
    PushButton,
    DefPushButton,
    CheckBox,
    Static,
    Edit,
    ComboBox,
    TrackBar,
    Progress,
    TreeView,
    Picture,
    // Rows in columns under a header, one column for each of the template's items.
    ListView,
};

// How a control follows a window that is larger than its template: each edge moves by its share
// of the extra width (left, right) or height (top, bottom). 0 keeps the edge where the template
// has it, 1 moves it with the window's right or bottom edge. A control whose two shares of a
// direction are equal keeps its size in that direction and only moves.
struct Growth {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;

    bool Moves() const { return left != 0 || top != 0 || right != 0 || bottom != 0; }
};

struct ControlTemplate {
    Growth grow;
    int id = kNoControlId;
    // A control without an ID may carry a name (its objectName) by which a window lays it out.
    QString name;
    ControlKind kind = ControlKind::Static;
    QString text;
    QRect rect; // dialog units
    QSet<QString> styles;
    QStringList items; // a combo box's initial items, a list view's column titles
    int image = 0;     // the bitmap a picture shows

    bool Has(const char* style) const { return styles.contains(QString::fromLatin1(style)); }
};

struct DialogTemplate {
    int id = 0;
    QString caption;
    QString fontFace;
    int pointSize = 8;
    QSize size; // dialog units
    // The window can be made larger than its template (never smaller); its controls follow by
    // their growth.
    bool resizable = false;
    std::vector<ControlTemplate> controls;
};

// A control as placed by the builder: its place at the template's size, and how it follows a
// larger window.
struct PlacedControl {
    QWidget* widget = nullptr;
    QRect rect; // pixels
    Growth grow;
    bool tabStop = false;
};

// Places the controls for a window `extra` pixels wider and taller than the template.
void FollowSize(const std::vector<PlacedControl>& controls, QSize extra);

std::optional<DialogTemplate> ParseDialogTemplate(const QByteArray& json);
// The template of a dialog resource (100, 102, 130...), or none when it is missing or malformed.
std::optional<DialogTemplate> LoadDialogTemplate(int resourceId);

// Dialog units to pixels, from the dialog font as the original platform measures it: the average
// width of the 52 letters A..Z a..z (rounded), and the font's height.
struct DialogUnits {
    int avgCharWidth = 6;
    int charHeight = 13;

    int X(int dlu) const { return dlu * avgCharWidth / 4; }
    int Y(int dlu) const { return dlu * charHeight / 8; }
    QRect ToPixels(const QRect& dlu) const {
        return {X(dlu.x()), Y(dlu.y()), X(dlu.width()), Y(dlu.height())};
    }
};
DialogUnits DialogUnitsFor(const QFont& font);

// The font a template asks for, as it exists here (see the .cpp for which one).
QFont DialogFont(const DialogTemplate& dialogTemplate);

// Places every control of the template on `dialog` and sizes the dialog. The returned units serve
// the values a window sets later in dialog units (a list box tab stop).
DialogUnits BuildDialog(QDialog* dialog, const DialogTemplate& dialogTemplate,
                        std::vector<PlacedControl>* placed = nullptr);

// The control with a numeric ID on a built dialog, or null.
template <typename T> T* FindControl(const QWidget* dialog, int id) {
    return dialog->findChild<T*>(QString::number(id));
}

// List box operations with the original semantics. A list box built with the "sorted" style keeps
// its entries in the library's order (letters compared without regard to case), not Qt's.
void AddListBoxString(QListWidget* list, const QString& text);
// The selected row, or -1. Setting it does not notify, as a program's own selection change does
// not on the original platform; -1 clears the selection.
int CurSel(const QListWidget* list);
void SetCurSel(QListWidget* list, int row);
// Multi-column list: the width of its top-to-bottom columns in pixels.
void SetColumnWidth(QListWidget* list, int pixels);
// A list box whose entries hold a tab: the text after it starts at `pixels` from the left.
void SetTabStop(QListWidget* list, int pixels);

} // namespace tessaloom::ui
