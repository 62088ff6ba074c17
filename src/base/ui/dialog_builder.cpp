/*
 * Turns JSON dialog templates into child widgets of a QDialog and keeps them placed as the window
 * grows. LoadDialogTemplate reads a compiled-in resource, and ParseDialogTemplate checks each
 * control's kind, rect and growth, rejecting the whole template if any one is bad. BuildDialog
 * then sets the font, derives DialogUnits from it and creates each control at its pixel rectangle
 * through CreateControl. It also sets tab order and mnemonic buddies from template order. The
 * PlacedControl list it fills is what FollowSize moves later, and the list box helpers read the
 * "sorted" property that CreateControl stores, so they expect lists built here.
 */
#include "base/ui/dialog_builder.h"

#include "base/text_order.h"

#include <cmath>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QValidator>

// Qt resources compiled into a static library are registered by hand, once, outside any namespace.
static void InitTessaloomResources() {
    Q_INIT_RESOURCE(tessaloom);
}

namespace tessaloom::ui {

namespace {

// Built once, on first call, as a function-local static. Lookup is by exact, case-sensitive key,
// and a kind missing from this table makes ParseDialogTemplate reject the template.
const QHash<QString, ControlKind>& KindNames() {
    static const QHash<QString, ControlKind> names = {
        {"groupbox", ControlKind::GroupBox}, {"listbox", ControlKind::ListBox},
        {"button", ControlKind::PushButton}, {"defbutton", ControlKind::DefPushButton},
        {"checkbox", ControlKind::CheckBox}, {"static", ControlKind::Static},
        {"edit", ControlKind::Edit},         {"combo", ControlKind::ComboBox},
        {"trackbar", ControlKind::TrackBar}, {"progress", ControlKind::Progress},
        {"tree", ControlKind::TreeView},     {"picture", ControlKind::Picture},
        {"listview", ControlKind::ListView},
    };
    return names;
}

// An absent "grow" gives all shares 0, a control that stays where it is. A present value must be
// an array of exactly four numbers, each within 0..1, or the result is nullopt. For example,
// [0,0,1,1] stretches with the window, while [1,0,1,0] moves right and keeps its width. Entries
// that are not numbers read as 0.
std::optional<Growth> ParseGrowth(const QJsonValue& value) {
    if (value.isUndefined())
        return Growth{};
    const QJsonArray a = value.toArray();
    if (a.size() != 4)
        return std::nullopt;
    const Growth g{a[0].toDouble(), a[1].toDouble(), a[2].toDouble(), a[3].toDouble()};
    for (const double share : {g.left, g.top, g.right, g.bottom})
        if (share < 0 || share > 1)
            return std::nullopt;
    return g;
}

// x, y, width and height in dialog units. A missing or wrong-length array is nullopt, and entries
// that are not integers read as 0.
std::optional<QRect> ParseRect(const QJsonValue& value) {
    const QJsonArray a = value.toArray();
    if (a.size() != 4)
        return std::nullopt;
    return QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt());
}

// Typed and pasted letters become capitals, as an upper-case edit control does.
class UpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    // Rewriting `input` in place is what changes the edit's text, and always returning Acceptable
    // means no keystroke is refused.
    State validate(QString& input, int&) const override {
        input = input.toUpper();
        return Acceptable;
    }
};

// A frame whose mnemonic moves the focus to the control after it, as a dialog does with the
// mnemonic of a group box or a static text.
class MnemonicGroupBox : public QGroupBox {
public:
    using QGroupBox::QGroupBox;
    void SetBuddy(QWidget* buddy) { m_buddy = buddy; }

protected:
    // Qt sends the mnemonic's Shortcut event to the frame. With a buddy set, the event moves focus
    // there and is consumed; without one, QGroupBox handles it.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::Shortcut && m_buddy) {
            m_buddy->setFocus(Qt::ShortcutFocusReason);
            return true;
        }
        return QGroupBox::event(e);
    }

private:
    // Not owned. BuildDialog sets it to the first tab-stop control after the frame, or null when
    // none follows.
    QWidget* m_buddy = nullptr;
};

// Draws "left<TAB>right" with the right part starting at the list's tab stop.
class TabStopDelegate : public QStyledItemDelegate {
public:
    // `tabStop` is in pixels from the left edge of the item's text rectangle.
    TabStopDelegate(int tabStop, QObject* parent)
        : QStyledItemDelegate(parent), m_tabStop(tabStop) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const QString text = index.data(Qt::DisplayRole).toString();
        const qsizetype tab = text.indexOf(QLatin1Char('\t'));
        if (tab < 0) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // The style draws the background, selection and focus frame with the text emptied, so only
        // the two parts drawn below show text.
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        opt.text.clear();
        opt.widget->style()->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        const QRect textRect =
            opt.widget->style()->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
        painter->save();
        // The pen follows the selection state by hand, because this text is drawn outside the
        // style.
        painter->setPen(opt.palette.color(
            opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        QRect left = textRect;
        // The left part is clipped at the stop. With a stop of 100 and a text rectangle starting
        // at x 4, it covers 4..103 and the right part starts at 104.
        left.setRight(textRect.left() + m_tabStop - 1);
        painter->drawText(left, Qt::AlignLeft | Qt::AlignVCenter, text.left(tab));
        QRect right = textRect;
        right.setLeft(textRect.left() + m_tabStop);
        painter->drawText(right, Qt::AlignLeft | Qt::AlignVCenter, text.mid(tab + 1));
        painter->restore();
    }

private:
    int m_tabStop;
};

// These kinds get no focus policy or tab order from the builder, and none of them can become a
// mnemonic buddy.
bool TakesFocus(ControlKind kind) {
    switch (kind) {
    case ControlKind::GroupBox:
    case ControlKind::Static:
    case ControlKind::Progress:
    case ControlKind::Picture:
        return false;
    default:
        return true;
    }
}

// `dialog` parents and owns the new widget. The rect is converted to pixels before the switch
// because the combo box case shortens it before the geometry is set at the end.
QWidget* CreateControl(const ControlTemplate& c, const DialogUnits& units, QDialog* dialog) {
    QRect r = units.ToPixels(c.rect);
    QWidget* widget = nullptr;
    switch (c.kind) {
    case ControlKind::GroupBox:
        widget = new MnemonicGroupBox(c.text, dialog);
        break;
    case ControlKind::ListBox: {
        auto* list = new QListWidget(dialog);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        // The list widget does no sorting of its own. The style is kept as a dynamic property,
        // which AddListBoxString reads.
        list->setProperty("sorted", c.Has("sorted"));
        list->setHorizontalScrollBarPolicy(c.Has("hscroll") ? Qt::ScrollBarAsNeeded
                                                            : Qt::ScrollBarAlwaysOff);
        list->setVerticalScrollBarPolicy(c.Has("vscroll") ? Qt::ScrollBarAsNeeded
                                                          : Qt::ScrollBarAlwaysOff);
        // Every entry is one line of the list's font, as in a list box: the view need not lay
        // out each entry's text to place it, which a library of thousands of files needs.
        list->setUniformItemSizes(true);
        // Entries fill a column top to bottom and then wrap into the next one. The column width
        // comes from the grid size that SetColumnWidth sets.
        if (c.Has("multicolumn")) {
            list->setFlow(QListView::TopToBottom);
            list->setWrapping(true);
            list->setResizeMode(QListView::Adjust);
        }
        widget = list;
        break;
    }
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: {
        auto* button = new QPushButton(c.text, dialog);
        // Every button is auto-default and only a defbutton is the default, so Enter presses the
        // defbutton unless another button has focus.
        button->setAutoDefault(true);
        button->setDefault(c.kind == ControlKind::DefPushButton);
        widget = button;
        break;
    }
    case ControlKind::CheckBox:
        widget = new QCheckBox(c.text, dialog);
        break;
    case ControlKind::Static: {
        auto* label = new QLabel(dialog);
        // A path shown here must never be taken for markup.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment((c.Has("center") ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
        label->setText(c.text);
        widget = label;
        break;
    }
    case ControlKind::Edit: {
        auto* edit = new QLineEdit(dialog);
        edit->setFrame(c.Has("border"));
        if (c.Has("uppercase"))
            edit->setValidator(new UpperCaseValidator(edit));
        widget = edit;
        break;
    }
    case ControlKind::ComboBox: {
        auto* combo = new QComboBox(dialog);
        combo->addItems(c.items);
        // The template's height includes the dropped-down list; the closed box is one line.
        const int closedHeight = combo->sizeHint().height();
        const int itemHeight = QFontMetrics(dialog->font()).height();
        // For example, a 100 px template height, a 22 px closed box and a 13 px font line give 78
        // / 13 = 6 visible items. A rect no taller than the closed box still gets 1.
        combo->setMaxVisibleItems(std::max(1, (r.height() - closedHeight) / itemHeight));
        r.setHeight(closedHeight);
        widget = combo;
        break;
    }
    case ControlKind::TrackBar: {
        auto* slider = new QSlider(Qt::Horizontal, dialog);
        slider->setTickPosition(c.Has("autoticks") ? QSlider::TicksBothSides : QSlider::NoTicks);
        // With autoticks, an interval of 1 puts a mark at every value of the range.
        slider->setTickInterval(1);
        widget = slider;
        break;
    }
    case ControlKind::Progress: {
        auto* progress = new QProgressBar(dialog);
        // Callers set percentages, and the bar shows no text.
        progress->setRange(0, 100);
        progress->setValue(0);
        progress->setTextVisible(false);
        widget = progress;
        break;
    }
    case ControlKind::TreeView: {
        auto* tree = new QTreeWidget(dialog);
        tree->setColumnCount(1);
        tree->setHeaderHidden(true);
        tree->setRootIsDecorated(c.Has("linesatroot"));
        tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
        tree->setSelectionMode(QAbstractItemView::SingleSelection);
        widget = tree;
        break;
    }
    case ControlKind::ListView: {
        // A flat list: no branches to open, one line of the font per row, so that the view need
        // not measure every row of a long list to place them.
        auto* view = new QTreeWidget(dialog);
        // One column per item, whose texts are the header titles.
        view->setColumnCount(static_cast<int>(c.items.size()));
        view->setHeaderLabels(c.items);
        view->setRootIsDecorated(false);
        view->setItemsExpandable(false);
        view->setUniformRowHeights(true);
        view->setAllColumnsShowFocus(true);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->setSelectionMode(QAbstractItemView::SingleSelection);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setVerticalScrollBarPolicy(c.Has("vscroll") ? Qt::ScrollBarAsNeeded
                                                          : Qt::ScrollBarAlwaysOff);
        widget = view;
        break;
    }
    case ControlKind::Picture: {
        auto* picture = new QLabel(dialog);
        if (c.Has("sunken"))
            picture->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        picture->setAttribute(Qt::WA_TranslucentBackground, c.Has("transparent"));
        // The bitmap number is only stored as a property; nothing here draws it.
        picture->setProperty("image", c.image);
        widget = picture;
        break;
    }
    }
    widget->setGeometry(r);
    // "ctrlId" holds kNoControlId for controls without an ID, and "group" records the style for
    // callers.
    widget->setProperty("ctrlId", c.id);
    widget->setProperty("group", c.Has("group"));
    // FindControl searches by objectName, which is the ID as decimal text. A control without an ID
    // falls back to its name, and with neither it keeps an empty objectName.
    if (c.id != kNoControlId)
        widget->setObjectName(QString::number(c.id));
    else if (!c.name.isEmpty())
        widget->setObjectName(c.name);
    if (TakesFocus(c.kind))
        widget->setFocusPolicy(c.Has("tabstop") ? Qt::StrongFocus : Qt::ClickFocus);
    return widget;
}

} // namespace

// Returns nullopt for invalid JSON, a non-object root, a size that is not two entries, or any
// control failing its kind, rect or growth. Everything else defaults: template id 0, not
// resizable, control id kNoControlId, empty text, image 0. A missing "controls" array gives a
// dialog with no controls.
std::optional<DialogTemplate> ParseDialogTemplate(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject root = doc.object();
    DialogTemplate t;
    t.id = root["id"].toInt();
    t.caption = root["caption"].toString();
    t.fontFace = root["font"].toObject()["face"].toString();
    // Falls back to 8 points when "points" is absent or not a whole number.
    t.pointSize = root["font"].toObject()["points"].toInt(8);
    const QJsonArray size = root["size"].toArray();
    if (size.size() != 2)
        return std::nullopt;
    t.size = QSize(size[0].toInt(), size[1].toInt());
    t.resizable = root["resizable"].toBool(false);
    for (const QJsonValue& value : root["controls"].toArray()) {
        const QJsonObject o = value.toObject();
        ControlTemplate c;
        c.id = o["id"].toInt(kNoControlId);
        c.name = o["name"].toString();
        const auto kind = KindNames().constFind(o["kind"].toString());
        const auto rect = ParseRect(o["rect"]);
        const auto grow = ParseGrowth(o["grow"]);
        if (kind == KindNames().constEnd() || !rect || !grow)
            return std::nullopt;
        c.kind = *kind;
        c.rect = *rect;
        c.grow = *grow;
        c.text = o["text"].toString();
        // Styles form a set, so a duplicate collapses. Unknown names are kept and simply never
        // asked for.
        for (const QJsonValue& s : o["styles"].toArray())
            c.styles.insert(s.toString());
        for (const QJsonValue& item : o["items"].toArray())
            c.items.append(item.toString());
        c.image = o["image"].toInt();
        t.controls.push_back(std::move(c));
    }
    return t;
}

std::optional<DialogTemplate> LoadDialogTemplate(int resourceId) {
    // The comma expression registers the resources once, on the first load. C++ makes the
    // initialisation of a function-local static thread-safe.
    static const bool registered = (InitTessaloomResources(), true);
    (void)registered;
    // Resource 130, for example, is read from ":/dialogs/130.json". An unreadable file gives
    // nullopt, the same as a malformed one.
    QFile file(QStringLiteral(":/dialogs/%1.json").arg(resourceId));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return ParseDialogTemplate(file.readAll());
}

DialogUnits DialogUnitsFor(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Half the average width, rounded half-up in integers. If the 52 letters measure 338 px, 338 /
    // 26 = 13 and (13 + 1) / 2 = 7, so avgCharWidth is 7.
    return DialogUnits{(width / 26 + 1) / 2, metrics.height()};
}

QFont DialogFont(const DialogTemplate& dialogTemplate) {
    // The templates ask for "MS Sans Serif", a bitmap font of the original platform that Linux does
    // not have. DejaVu Sans, a plain sans serif of every Debian desktop, stands in at the
    // template's point size; where it is missing, fontconfig's default sans serif takes its place.
    // Dialog units follow whichever font is used, so the layout keeps its proportions.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(dialogTemplate.pointSize);
    return font;
}

DialogUnits BuildDialog(QDialog* dialog, const DialogTemplate& dialogTemplate,
                        std::vector<PlacedControl>* placed) {
    // The font comes first because the units are measured from the font the dialog ends up with,
    // and every size below depends on those units.
    dialog->setFont(DialogFont(dialogTemplate));
    const DialogUnits units = DialogUnitsFor(dialog->font());
    dialog->setWindowTitle(dialogTemplate.caption);
    // For example, units of 7 by 15 and a template of 200 by 100 give 350 by 187 px, since 100 *
    // 15 / 8 truncates 187.5.
    const QSize size(units.X(dialogTemplate.size.width()), units.Y(dialogTemplate.size.height()));
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    // The template size becomes the minimum, so a drag cannot make the window smaller than the
    // template. A window that is not resizable is fixed at that size.
    if (dialogTemplate.resizable) {
        dialog->setMinimumSize(size);
        dialog->resize(size);
        flags |= Qt::WindowMaximizeButtonHint;
    } else {
        dialog->setFixedSize(size);
    }
    dialog->setWindowFlags(flags);

    std::vector<QWidget*> widgets;
    for (const ControlTemplate& c : dialogTemplate.controls) {
        widgets.push_back(CreateControl(c, units, dialog));
        // The geometry is read after CreateControl, so a combo box records its closed height. The
        // tab-stop test is the same one used for tab order below.
        if (placed)
            placed->push_back({widgets.back(), widgets.back()->geometry(), c.grow,
                               TakesFocus(c.kind) && c.Has("tabstop")});
    }

    // Template order is tab order; a label's or frame's mnemonic leads to the next tab stop.
    QWidget* previous = nullptr;
    // Each tab stop is chained after the previous one, so Tab follows template order. Controls
    // that are not tab stops are left out of the chain.
    for (std::size_t i = 0; i < widgets.size(); ++i) {
        const ControlTemplate& c = dialogTemplate.controls[i];
        if (TakesFocus(c.kind) && c.Has("tabstop")) {
            if (previous)
                QWidget::setTabOrder(previous, widgets[i]);
            previous = widgets[i];
        }
        // The buddy is the first tab stop after the label or frame, or null when none follows. A
        // Static is always built as a QLabel, so a widget reaching the cast below is a GroupBox
        // built as a MnemonicGroupBox.
        if ((c.kind == ControlKind::Static || c.kind == ControlKind::GroupBox) &&
            c.text.contains(QLatin1Char('&'))) {
            QWidget* buddy = nullptr;
            for (std::size_t j = i + 1; j < widgets.size() && !buddy; ++j) {
                if (TakesFocus(dialogTemplate.controls[j].kind) &&
                    dialogTemplate.controls[j].Has("tabstop"))
                    buddy = widgets[j];
            }
            if (auto* label = qobject_cast<QLabel*>(widgets[i]))
                label->setBuddy(buddy);
            else
                static_cast<MnemonicGroupBox*>(widgets[i])->SetBuddy(buddy);
        }
    }
    // Callers use these units to convert later dialog-unit values.
    return units;
}

// A window smaller than the template counts as no extra, so its controls keep their template
// places. Controls with all shares 0 are skipped and keep their current geometry. Each edge is
// rounded on its own. For example, shares {0,0,1,0.5} with 40 px of extra width and 30 px of extra
// height keep the left and top edges, and add 40 to the width and 15 to the height.
void FollowSize(const std::vector<PlacedControl>& controls, QSize extra) {
    const int dx = std::max(0, extra.width());
    const int dy = std::max(0, extra.height());
    // lround rounds halves away from zero: 0.5 * 25 = 12.5 becomes 13.
    const auto share = [](double part, int extraPixels) {
        return static_cast<int>(std::lround(part * extraPixels));
    };
    for (const PlacedControl& c : controls) {
        if (!c.grow.Moves())
            continue;
        const int left = c.rect.left() + share(c.grow.left, dx);
        const int top = c.rect.top() + share(c.grow.top, dy);
        // A control that only moves keeps the size it has now (a picture takes its bitmap's).
        const int width = c.grow.left == c.grow.right
                              ? c.widget->width()
                              : c.rect.width() + share(c.grow.right, dx) - share(c.grow.left, dx);
        const int height = c.grow.top == c.grow.bottom
                               ? c.widget->height()
                               : c.rect.height() + share(c.grow.bottom, dy) - share(c.grow.top, dy);
        c.widget->setGeometry(left, top, width, height);
    }
}

void AddListBoxString(QListWidget* list, const QString& text) {
    if (!list->property("sorted").toBool()) {
        list->addItem(text);
        return;
    }
    // The entries are in order already: the new one goes after every entry that is not greater.
    const std::string key = text.toStdString();
    int low = 0;
    int high = list->count();
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (FileListLess(key, list->item(middle)->text().toStdString()))
            high = middle;
        else
            low = middle + 1;
    }
    list->insertItem(low, text);
}

int CurSel(const QListWidget* list) {
    const QList<QListWidgetItem*> selected = list->selectedItems();
    // Single selection, so the first selected item is the only one.
    return selected.isEmpty() ? -1 : list->row(selected.first());
}

void SetCurSel(QListWidget* list, int row) {
    // The blocker keeps selection and current-row signals from firing. Any row out of range, -1
    // included, clears both the selection and the current row.
    const QSignalBlocker blocker(list);
    if (row < 0 || row >= list->count()) {
        list->clearSelection();
        list->setCurrentRow(-1);
        return;
    }
    // ClearAndSelect drops the previous selection, and scrolling brings the row into view.
    list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
    list->scrollToItem(list->item(row));
}

void SetColumnWidth(QListWidget* list, int pixels) {
    // The grid height is one font line, matching the uniform item size set in CreateControl.
    list->setGridSize(QSize(pixels, QFontMetrics(list->font()).height()));
}

void SetTabStop(QListWidget* list, int pixels) {
    // The delegate is parented to the list and goes with it.
    list->setItemDelegate(new TabStopDelegate(pixels, list));
}

} // namespace tessaloom::ui
