// The Patch Sheet window on the real main window: it follows the selection, marks the differences
// from a pinned patch, dims tones switched off, and opens the other places of the same sound.

#include "app_test_support.h"

#include "library/ui/patch_sheet_window.h"
#include "protocol/patch_map.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <chrono>
#include <thread>

namespace tessaloom::test {
namespace {

using protocol::PatchBody;

PatchBody Renamed(PatchBody body, const std::string& name) {
    for (std::size_t i = 0; i < protocol::kPatchNameSize; ++i)
        body[i] = static_cast<protocol::Byte>(i < name.size() ? name[i] : ' ');
    return body;
}

class PatchSheetWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        UseLibrary();
    }

    library::PatchSheetWindow* Sheet() { return window->Sheet().Window(); }

    // The "Patch Sheet" entry of a list's context menu.
    void OpenFrom(QWidget* list) {
        ASSERT_FALSE(list->actions().isEmpty());
        QAction* entry = nullptr;
        for (QAction* action : list->actions())
            if (action->text().startsWith("Patch Sheet"))
                entry = action;
        ASSERT_NE(entry, nullptr);
        entry->trigger();
        ASSERT_NE(Sheet(), nullptr);
        EXPECT_TRUE(Sheet()->isVisible());
    }

    void ChoosePatch(int row) {
        Control<QListWidget>(ids::kPatchList)->setCurrentRow(row);
        QCoreApplication::processEvents();
    }

    bool WaitFor(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    std::string Title() { return Sheet()->Title()->text().toStdString(); }

    // The value item of "Section > Group > Label".
    QTreeWidgetItem* Item(const QString& path) {
        const QStringList parts = path.split(" > ");
        QTreeWidgetItem* item = nullptr;
        QTreeWidget* tree = Sheet()->Tree();
        for (int i = 0; i < tree->topLevelItemCount() && !item; ++i)
            if (tree->topLevelItem(i)->text(0).startsWith(parts[0]))
                item = tree->topLevelItem(i);
        for (int p = 1; item && p < parts.size(); ++p) {
            QTreeWidgetItem* child = nullptr;
            for (int i = 0; i < item->childCount() && !child; ++i)
                if (item->child(i)->text(0) == parts[p])
                    child = item->child(i);
            item = child;
        }
        return item;
    }

    std::vector<std::string> Marked() {
        std::vector<std::string> marked;
        std::function<void(QTreeWidgetItem*, const QString&)> walk = [&](QTreeWidgetItem* item,
                                                                         const QString& path) {
            const QString here = path.isEmpty() ? item->text(0) : path + " > " + item->text(0);
            if (item->data(1, library::kDiffersRole).toBool())
                marked.push_back(here.toStdString());
            for (int i = 0; i < item->childCount(); ++i)
                walk(item->child(i), here);
        };
        for (int i = 0; i < Sheet()->Tree()->topLevelItemCount(); ++i)
            walk(Sheet()->Tree()->topLevelItem(i), QString());
        return marked;
    }
};

TEST_F(PatchSheetWindowTest, FollowsTheSelectionOfThePatchListAndTheFindResults) {
    PatchBody pad = MakeBody("Warm Pad", 1);
    pad[24] = 0b1101;  // tone B off
    pad[118 + 92] = 1; // tone B's wave from a card
    PatchBody bass = MakeBody("Deep Bass", 2);
    bass[24] = 0b1111;
    WriteBytes(library / "a.syx", MakeDump({pad, bass}));
    WriteBytes(library / "b.syx", MakeDump({MakeBody("Strings", 3), MakeBody("Bass Two", 4)}));
    Open();
    ChoosePatch(0);
    OpenFrom(Control<QListWidget>(ids::kPatchList));

    EXPECT_EQ(Title(), "a.syx 11- Warm Pad        ");
    const auto entries = protocol::Sheet(pad);
    EXPECT_EQ(Item("Common > Patch Level")->text(1).toStdString(), entries[0].shown);
    EXPECT_TRUE(Item("Tone B (off) > WG > Waveform")->text(1).contains("needs a wave card"));
    EXPECT_NE(Item("Tone B (off) > TVA > Level")->foreground(1).color(),
              Item("Tone A > TVA > Level")->foreground(1).color())
        << "a tone switched off is dimmed";

    ChoosePatch(1);
    ASSERT_TRUE(WaitFor([&] { return Title() == "a.syx 12- Deep Bass       "; })) << Title();
    EXPECT_NE(Item("Tone B > TVA > Level"), nullptr) << "tone B is on again";
    EXPECT_EQ(Item("Common > Patch Level")->text(1).toStdString(), protocol::Sheet(bass)[0].shown);

    // A Find result selects its patch in the library view: the sheet shows it.
    auto* edit = Control<QLineEdit>(ids::kFindEdit);
    QTest::keyClicks(edit, "bass two");
    Control<QPushButton>(ids::kFindButton)->click();
    Control<QListWidget>(ids::kFindResults)->setCurrentRow(0);
    ASSERT_TRUE(WaitFor([&] { return Title() == "b.syx 12- Bass Two        "; })) << Title();
}

TEST_F(PatchSheetWindowTest, APinnedPatchMarksEachDifferingParameter) {
    PatchBody base = MakeBody("Base", 5);
    base[24] = 0b1111; // every tone on
    PatchBody changed = Renamed(base, "Changed");
    changed[16] = base[16] == 100 ? 99 : 100;        // Common > Patch Level
    changed[77] = base[77] == 26 ? 27 : 26;          // Effects > Phaser Manual
    changed[302 + 25] = base[302 + 25] == 0 ? 1 : 0; // Tone C > TVF > Cutoff Frequency
    WriteBytes(library / "a.syx", MakeDump({base, changed, base}));
    Open();
    ChoosePatch(0);
    OpenFrom(Control<QListWidget>(ids::kPatchList));
    EXPECT_TRUE(Marked().empty());

    Sheet()->PinButton()->click();
    ChoosePatch(1);
    ASSERT_TRUE(WaitFor([&] { return Title().starts_with("a.syx 12-"); }));
    EXPECT_EQ(Marked(), (std::vector<std::string>{"Common > Patch Level", "Effects > Phaser Manual",
                                                  "Tone C > TVF > Cutoff Frequency"}));
    ChoosePatch(2);
    ASSERT_TRUE(WaitFor([&] { return Title().starts_with("a.syx 13-"); }));
    EXPECT_TRUE(Marked().empty()) << "the same sound as the pinned one";

    Sheet()->PinButton()->click(); // let go
    ChoosePatch(1);
    ASSERT_TRUE(WaitFor([&] { return Title().starts_with("a.syx 12-"); }));
    EXPECT_TRUE(Marked().empty());
}

// What the musician sees marked: a cell with the mark's colour or bold text, whatever the
// item's data says.
std::vector<std::string> ShownMarks(QTreeWidget* tree) {
    std::vector<std::string> marked;
    std::function<void(QTreeWidgetItem*, const QString&)> walk = [&](QTreeWidgetItem* item,
                                                                     const QString& path) {
        const QString here = path.isEmpty() ? item->text(0) : path + " > " + item->text(0);
        for (int column = 0; column < tree->columnCount(); ++column)
            if (item->background(column).style() != Qt::NoBrush || item->font(column).bold() ||
                item->data(column, library::kDiffersRole).toBool())
                marked.push_back(QString("%1 [%2]").arg(here).arg(column).toStdString());
        for (int i = 0; i < item->childCount(); ++i)
            walk(item->child(i), here);
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        walk(tree->topLevelItem(i), QString());
    return marked;
}

TEST_F(PatchSheetWindowTest, NoMarkOutlivesItsComparison) {
    PatchBody base = MakeBody("Base", 5);
    base[24] = 0b1111;
    PatchBody changed = Renamed(base, "Changed");
    changed[77] = base[77] == 26 ? 27 : 26; // Effects > Phaser Manual
    WriteBytes(library / "a.syx", MakeDump({base, changed, Renamed(base, "Base again")}));
    Open();
    ChoosePatch(0);
    OpenFrom(Control<QListWidget>(ids::kPatchList));
    QTreeWidget* tree = Sheet()->Tree();

    Sheet()->PinButton()->click();
    ChoosePatch(1);
    ASSERT_TRUE(WaitFor([&] { return Title().starts_with("a.syx 12-"); }));
    ASSERT_FALSE(ShownMarks(tree).empty()) << "the phaser differs from the pinned patch";
    // The musician clicks beside the patches: the sheet shows nothing for a moment.
    Control<QListWidget>(ids::kPatchList)->clearSelection();
    ASSERT_TRUE(WaitFor([&] { return Title() == "No patch selected."; })) << Title();
    ChoosePatch(2);
    ASSERT_TRUE(WaitFor([&] { return Title().starts_with("a.syx 13-"); }));
    EXPECT_EQ(ShownMarks(tree), std::vector<std::string>{}) << "the pinned patch's sound";

    Sheet()->PinButton()->click(); // stop comparing
    EXPECT_EQ(ShownMarks(tree), std::vector<std::string>{});
    Sheet()->PinButton()->click(); // compare with this one
    EXPECT_EQ(ShownMarks(tree), std::vector<std::string>{}) << "compared with itself";
    ChoosePatch(1);
    ASSERT_TRUE(WaitFor([&] { return Title().starts_with("a.syx 12-"); }));
    EXPECT_FALSE(ShownMarks(tree).empty());
    ChoosePatch(0);
    ASSERT_TRUE(WaitFor([&] { return Title().starts_with("a.syx 11-"); }));
    EXPECT_EQ(ShownMarks(tree), std::vector<std::string>{}) << "the pinned sound again";
}

TEST_F(PatchSheetWindowTest, AlsoInNamesTheSameSoundElsewhereAndOpensItOnADoubleClick) {
    const PatchBody pad = MakeBody("Warm Pad", 8);
    WriteBytes(library / "a.syx", MakeDump({pad, MakeBody("Other", 9)}));
    WriteBytes(library / "bank7.syx",
               MakeDump({MakeBody("x", 10), MakeBody("y", 11), Renamed(pad, "Warm Pad 2")}));
    Open();
    ChoosePatch(0);
    OpenFrom(Control<QListWidget>(ids::kPatchList));
    ASSERT_TRUE(WaitFor([&] { return Sheet()->IndexReady(); }));

    QListWidget* alsoIn = Sheet()->AlsoIn();
    ASSERT_EQ(alsoIn->count(), 1);
    EXPECT_EQ(alsoIn->item(0)->text().toStdString(), "bank7.syx 13 (Warm Pad 2)");

    const QRect rect = alsoIn->visualItemRect(alsoIn->item(0));
    // A double-click is a press and release, then the second press.
    QTest::mouseClick(alsoIn->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(alsoIn->viewport(), Qt::LeftButton, {}, rect.center());
    ASSERT_TRUE(WaitFor([&] { return Title() == "bank7.syx 13- Warm Pad 2      "; })) << Title();
    EXPECT_EQ(window->Library().ListedFilePath(), library / "bank7.syx");
    EXPECT_EQ(ui::CurSel(Control<QListWidget>(ids::kPatchList)), 2);
    ASSERT_EQ(alsoIn->count(), 1);
    EXPECT_EQ(alsoIn->item(0)->text().toStdString(), "a.syx 11 (Warm Pad)");

    // A file copied into the library joins the places without a new selection.
    WriteBytes(library / "c.syx", MakeDump({Renamed(pad, "Third")}));
    ASSERT_TRUE(WaitFor([&] { return alsoIn->count() == 2; }));
    EXPECT_EQ(alsoIn->item(1)->text().toStdString(), "c.syx 11 (Third)");
}

} // namespace
} // namespace tessaloom::test
