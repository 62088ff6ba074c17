// The Patch Sheet on the real main window: it follows the selection, shows the tones side by side
// with units on the values, marks the differences from a pinned patch and can show only those,
// dims tones switched off, opens the other places of the same sound, and docks and floats.

#include "../library/sound_fixtures.h"
#include "app_test_support.h"

#include "library/ui/library_view.h"
#include "library/ui/patch_sheet_window.h"
#include "protocol/memory_blocks.h"
#include "protocol/patch_map.h"

#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>

#include <chrono>
#include <thread>

namespace tessaloom::test {
namespace {

using protocol::PatchBody;

// Writes the name over the body's first kPatchNameSize bytes, padded with spaces and cut at that
// length. The sheet titles therefore show names padded, as in "Warm Pad        ".
PatchBody Renamed(PatchBody body, const std::string& name) {
    for (std::size_t i = 0; i < protocol::kPatchNameSize; ++i)
        body[i] = static_cast<protocol::Byte>(i < name.size() ? name[i] : ' ');
    return body;
}

// Fixture for the Patch Sheet on the main window. Its helpers open the sheet from a list's context
// menu, choose a patch, poll until asynchronous updates land, and read the sheet's tree by " > "
// paths. That includes which cells are marked as differing and which rows are in view.
class PatchSheetWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The base fixture is set up first, and then a library is used, so every test starts with
        // library files it can write to.
        UseLibrary();
    }

    // Null until the sheet has been opened; OpenFrom asserts it is there afterwards.
    library::PatchSheetWindow* Sheet() { return window->Sheet().Window(); }
    ui::PatchSheetController& Controller() { return window->Sheet(); }

    // The "Patch Sheet" entry of a list's context menu.
    void OpenFrom(QWidget* list) {
        // The entry is found by the start of its text among the list's actions. When several
        // match, the last one wins.
        ASSERT_FALSE(list->actions().isEmpty());
        QAction* entry = nullptr;
        for (QAction* action : list->actions())
            if (action->text().startsWith("Patch Sheet"))
                entry = action;
        ASSERT_NE(entry, nullptr);
        entry->trigger();
        ASSERT_NE(Sheet(), nullptr);
        EXPECT_TRUE(Controller().SheetShown());
    }

    void ChoosePatch(int row) {
        Control<QListWidget>(ids::kPatchList)->setCurrentRow(row);
        // Lets the selection's signals run before the test reads the sheet. Later work that
        // finishes asynchronously still needs WaitFor.
        QCoreApplication::processEvents();
    }

    // Polls `done` for up to 10 s, handling events for 10 ms and sleeping 2 ms between checks. It
    // returns false on timeout so the caller can ASSERT on it.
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
        // Top-level headings are matched by their start, so "Tones" finds a heading that may carry
        // more text. Lower levels must match exactly. The result is null as soon as one part is
        // missing, for example "Tones > WG > Waveform".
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

    // The text of a value cell: tone 'A'..'D', or 'A' for a common parameter's one value.
    QString Value(const QString& path, char tone = 'A') {
        QTreeWidgetItem* item = Item(path);
        // Tone 'C' reads column kFirstValueColumn + 2. A missing row gives "<no row>", so the
        // comparison fails with readable text instead of crashing on null.
        return item ? item->text(library::kFirstValueColumn + (tone - 'A')) : "<no row>";
    }

    // Walks the rows (the items without children) and headings of the sheet with their paths.
    void Walk(const std::function<void(QTreeWidgetItem*, const QString&)>& visit) {
        // A recursive std::function, because the lambda calls itself. It visits each item before
        // its children and builds paths like "Tones > TVF > Cutoff Frequency".
        std::function<void(QTreeWidgetItem*, const QString&)> walk = [&](QTreeWidgetItem* item,
                                                                         const QString& path) {
            const QString here = path.isEmpty() ? item->text(0) : path + " > " + item->text(0);
            visit(item, here);
            for (int i = 0; i < item->childCount(); ++i)
                walk(item->child(i), here);
        };
        for (int i = 0; i < Sheet()->Tree()->topLevelItemCount(); ++i)
            walk(Sheet()->Tree()->topLevelItem(i), QString());
    }

    // The value cells marked as differing, "Path [tone]" ("[A]" for a common parameter).
    std::vector<std::string> Marked() {
        std::vector<std::string> marked;
        Walk([&](QTreeWidgetItem* item, const QString& path) {
            // Each of the kToneCount value columns is checked for the differs role. A common
            // parameter holds its one value in column A, so it is reported as "[A]".
            for (int tone = 0; tone < protocol::kToneCount; ++tone)
                if (item->data(library::kFirstValueColumn + tone, library::kDiffersRole).toBool())
                    marked.push_back(
                        QString("%1 [%2]").arg(path).arg(QChar('A' + tone)).toStdString());
        });
        return marked;
    }

    // The parameter rows in view.
    std::vector<std::string> RowsInView() {
        std::vector<std::string> rows;
        Walk([&](QTreeWidgetItem* item, const QString& path) {
            // Only leaf items count as rows. A row is in view only when neither it nor any of its
            // headings is hidden.
            bool shown = item->childCount() == 0;
            for (QTreeWidgetItem* up = item; shown && up; up = up->parent())
                shown = !up->isHidden();
            if (shown)
                rows.push_back(path.toStdString());
        });
        return rows;
    }
};

TEST_F(PatchSheetWindowTest, FollowsTheSelectionOfThePatchListAndTheFindResults) {
    PatchBody pad = MakeBody("Warm Pad", 1);
    // Bit 1 is tone B, so 0b1111 turns every tone on.
    pad[24] = 0b1101;  // tone B off
    // Tone blocks start at byte 118 and are 92 bytes each (see
    // TonesStandSideBySideAndValuesCarryTheirUnits), so 118 + 92 is inside tone B's block.
    pad[118 + 92] = 1; // tone B's wave from a card
    PatchBody bass = MakeBody("Deep Bass", 2);
    bass[24] = 0b1111;
    WriteBytes(library / "a.syx", MakeDump({pad, bass}));
    WriteBytes(library / "b.syx", MakeDump({MakeBody("Strings", 3), MakeBody("Bass Two", 4)}));
    Open();
    ChoosePatch(0);
    OpenFrom(Control<QListWidget>(ids::kPatchList));

    // The title is the file name, the slot (the first patch is 11), a dash, and the 16-character
    // padded name.
    EXPECT_EQ(Title(), "a.syx 11- Warm Pad        ");
    // protocol::Sheet gives the expected shown text for each entry; entry 0 is the patch level.
    const auto entries = protocol::Sheet(pad);
    EXPECT_EQ(Value("Common > Patch Level").toStdString(), entries[0].shown);
    QTreeWidgetItem* tones = Item("Tones");
    ASSERT_NE(tones, nullptr);
    // The "Tones" heading names each tone in its column and marks a tone that is off.
    EXPECT_EQ(tones->text(library::kFirstValueColumn + 1), "Tone B (off)");
    QTreeWidgetItem* wave = Item("Tones > WG > Waveform");
    const int columnB = library::kFirstValueColumn + 1;
    EXPECT_TRUE(wave->text(columnB).endsWith("(CARD)")) << wave->text(columnB).toStdString();
    EXPECT_TRUE(wave->toolTip(columnB).contains("needs a wave card"));
    QTreeWidgetItem* level = Item("Tones > TVA > Level");
    EXPECT_NE(level->foreground(columnB).color(),
              level->foreground(library::kFirstValueColumn).color())
        << "a tone switched off is dimmed";

    ChoosePatch(1);
    ASSERT_TRUE(WaitFor([&] { return Title() == "a.syx 12- Deep Bass       "; })) << Title();
    // The item pointers taken above are reused, so the sheet updates the same tree items in place
    // when the patch changes. Tone B is on in "Deep Bass", so its column loses the dimming.
    EXPECT_EQ(tones->text(columnB), "Tone B") << "tone B is on again";
    EXPECT_EQ(level->foreground(columnB).color(),
              level->foreground(library::kFirstValueColumn).color());
    EXPECT_EQ(Value("Common > Patch Level").toStdString(), protocol::Sheet(bass)[0].shown);

    // A Find result selects its patch in the library view: the sheet shows it.
    auto* edit = Control<QLineEdit>(ids::kFindEdit);
    // Lower-case search text finds "Bass Two", and selecting the result moves the sheet to b.syx
    // slot 12.
    QTest::keyClicks(edit, "bass two");
    Control<QPushButton>(ids::kFindButton)->click();
    auto* results = Control<QTreeWidget>(ids::kFindResults);
    results->setCurrentItem(results->topLevelItem(0));
    ASSERT_TRUE(WaitFor([&] { return Title() == "b.syx 12- Bass Two        "; })) << Title();
}

TEST_F(PatchSheetWindowTest, APinnedPatchMarksEachDifferingParameter) {
    PatchBody base = MakeBody("Base", 5);
    base[24] = 0b1111; // every tone on
    PatchBody changed = Renamed(base, "Changed");
    // Each byte is set to a value that surely differs from base, whatever base holds: 99 if base
    // already has 100.
    changed[16] = base[16] == 100 ? 99 : 100;        // Common > Patch Level
    changed[77] = base[77] == 26 ? 27 : 26;          // Effects > Phaser Manual
    // 302 = 118 + 2 × 92, so this byte lies in tone C's block.
    changed[302 + 25] = base[302 + 25] == 0 ? 1 : 0; // Tone C > TVF > Cutoff Frequency
    WriteBytes(library / "a.syx", MakeDump({base, changed, base}));
    Open();
    ChoosePatch(0);
    OpenFrom(Control<QListWidget>(ids::kPatchList));
    EXPECT_TRUE(Marked().empty());

    // Pins the patch now shown (base) as the one to compare with.
    Sheet()->PinButton()->click();
    ChoosePatch(1);
    ASSERT_TRUE(WaitFor([&] { return Title().starts_with("a.syx 12-"); }));
    // Exactly the three changed parameters are marked: common ones in column A and the cutoff in
    // tone C's column. The name also differs from base, but no name cell is marked.
    EXPECT_EQ(Marked(),
              (std::vector<std::string>{"Common > Patch Level [A]", "Effects > Phaser Manual [A]",
                                        "Tones > TVF > Cutoff Frequency [C]"}));
    ChoosePatch(2);
    ASSERT_TRUE(WaitFor([&] { return Title().starts_with("a.syx 13-"); }));
    // Slot 13 holds base itself, so nothing differs.
    EXPECT_TRUE(Marked().empty()) << "the same sound as the pinned one";

    // Unpinning ends the comparison, so even the differing patch shows no marks.
    Sheet()->PinButton()->click(); // let go
    ChoosePatch(1);
    ASSERT_TRUE(WaitFor([&] { return Title().starts_with("a.syx 12-"); }));
    EXPECT_TRUE(Marked().empty());
}

// What the musician sees marked: a cell with the mark's colour or bold text, whatever the
// item's data says.
std::vector<std::string> ShownMarks(QTreeWidget* tree) {
    // Also looks at column 0 and at every column, not only the tone columns. A leftover colour or
    // bold font counts as a mark even where the item's data has been cleared.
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
    // Slot 13 is base under another name, so it must show no marks against the pinned base.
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
    // Pinning while slot 13 is shown compares it with itself. Slot 11 then shows no marks because
    // its sound equals slot 13's.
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
    // Waits for the library's index before reading the places, since "Also in" is filled from it.
    ASSERT_TRUE(WaitFor([&] { return Sheet()->IndexReady(); }));

    QListWidget* alsoIn = Sheet()->AlsoIn();
    ASSERT_EQ(alsoIn->count(), 1);
    // Lists the other places of the same sound, leaving out the one shown, as "file slot (name)".
    // Here that is bank7's third patch, slot 13.
    EXPECT_EQ(alsoIn->item(0)->text().toStdString(), "bank7.syx 13 (Warm Pad 2)");
    EXPECT_EQ(Sheet()->AlsoInLabel()->text(), "Also in 1 place");

    const QRect rect = alsoIn->visualItemRect(alsoIn->item(0));
    // A double-click is a press and release, then the second press.
    QTest::mouseClick(alsoIn->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(alsoIn->viewport(), Qt::LeftButton, {}, rect.center());
    ASSERT_TRUE(WaitFor([&] { return Title() == "bank7.syx 13- Warm Pad 2      "; })) << Title();
    // The double-click moves the library view to bank7.syx and selects row 2, slot 13. The list
    // then names the first place, a.syx 11.
    EXPECT_EQ(window->Library().ListedFilePath(), library / "bank7.syx");
    EXPECT_EQ(ui::CurSel(Control<QListWidget>(ids::kPatchList)), 2);
    ASSERT_EQ(alsoIn->count(), 1);
    EXPECT_EQ(alsoIn->item(0)->text().toStdString(), "a.syx 11 (Warm Pad)");

    // A file copied into the library joins the places without a new selection.
    WriteBytes(library / "c.syx", MakeDump({Renamed(pad, "Third")}));
    // The new file enters the list without another selection; this waits up to 10 s for the
    // library to pick it up.
    ASSERT_TRUE(WaitFor([&] { return alsoIn->count() == 2; }));
    EXPECT_EQ(alsoIn->item(1)->text().toStdString(), "c.syx 11 (Third)");
    EXPECT_EQ(Sheet()->AlsoInLabel()->text(), "Also in 2 places");

    ChoosePatch(1);
    ASSERT_TRUE(WaitFor([&] { return Title().starts_with("bank7.syx 12-"); }));
    // "y" exists only once, so the list is empty and the caption says so.
    EXPECT_EQ(alsoIn->count(), 0);
    EXPECT_EQ(Sheet()->AlsoInLabel()->text(), "Not elsewhere in the library");
}

// `body` with the first `count` of a few levels moved by 20 (of 100): more moved, farther away.
PatchBody Moved(PatchBody body, int count, const std::string& name) {
    // There are five levels, so count may be 0..5. Paths are turned into body offsets by OffsetOf.
    static const char* const kLevels[] = {"Common > Patch Level", "Tone A > TVA > Level",
                                          "Tone B > TVF > Resonance", "Tone C > LFO 1 > Rate",
                                          "Effects > Reverb Level"};
    for (int i = 0; i < count; ++i) {
        const auto at = static_cast<std::size_t>(OffsetOf(kLevels[i]));
        // Moves by 20 toward the middle, so a level from 0 to 100 stays within range: 30 becomes
        // 50, and 70 becomes 50.
        body[at] = static_cast<protocol::Byte>(body[at] < 50 ? body[at] + 20 : body[at] - 20);
    }
    return Renamed(body, name);
}

TEST_F(PatchSheetWindowTest, SimilarListsTheNearestSoundsFirstAndOpensOneOnADoubleClick) {
    const PatchBody base = RandomSound("Base", 11);
    // The variants lie in files and places that are not in the order of their distance.
    WriteBytes(library / "a.syx", MakeDump({base, Moved(base, 5, "Far"), RandomSound("Other", 3)}));
    WriteBytes(library / "b.syx", MakeDump({Moved(base, 3, "Middle"), Moved(base, 1, "Near")}));
    WriteBytes(library / "c.syx", MakeDump({Renamed(base, "Same Sound")}));
    Open();
    ChoosePatch(0);
    OpenFrom(Control<QListWidget>(ids::kPatchList));
    library::PatchSheetWindow* sheet = Sheet();
    // isVisibleTo(sheet) ignores whether the sheet's own window is on screen and checks only the
    // list's own state.
    EXPECT_FALSE(sheet->Similar()->isVisibleTo(sheet)) << "only when asked for";

    sheet->SimilarButton()->click();
    EXPECT_TRUE(sheet->Similar()->isVisibleTo(sheet));
    ASSERT_TRUE(WaitFor([&] { return sheet->SimilarReady(); }));
    QListWidget* similar = sheet->Similar();
    std::vector<std::string> listed;
    for (int i = 0; i < similar->count(); ++i)
        listed.push_back(similar->item(i)->text().toStdString());
    // The shown place itself is left out; the same sound elsewhere is nearest.
    ASSERT_EQ(listed.size(), 5u);
    // The entry shows the distance with three decimals, then the file, then slot and name. "Same
    // Sound" differs from base only in name, so its distance is 0.000.
    EXPECT_EQ(listed[0], "0.000  c.syx  11- Same Sound");
    const std::vector<std::string> order = {"Same Sound", "Near", "Middle", "Far", "Other"};
    for (std::size_t i = 0; i < order.size(); ++i)
        EXPECT_TRUE(listed[i].ends_with("- " + order[i])) << i << ": " << listed[i];
    EXPECT_TRUE(listed[1].ends_with("b.syx  12- Near")) << listed[1];
    EXPECT_EQ(sheet->SimilarLabel()->text(), "The 5 nearest sounds of the library");

    // A double-click opens the place, and the list follows the patch now shown.
    const QRect rect = similar->visualItemRect(similar->item(1));
    QTest::mouseClick(similar->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(similar->viewport(), Qt::LeftButton, {}, rect.center());
    ASSERT_TRUE(WaitFor([&] { return Title() == "b.syx 12- Near            "; })) << Title();
    EXPECT_EQ(window->Library().ListedFilePath(), library / "b.syx");
    // Near is row 1 of b.syx, slot 12. The list is then rebuilt around Near: base and Same Sound
    // come first, and Near itself is left out.
    EXPECT_EQ(ui::CurSel(Control<QListWidget>(ids::kPatchList)), 1);
    ASSERT_TRUE(WaitFor([&] { return sheet->SimilarReady(); }));
    ASSERT_GE(similar->count(), 2);
    EXPECT_TRUE(similar->item(0)->text().contains("- Base")) << "the shown one is left out";
    EXPECT_TRUE(similar->item(1)->text().contains("- Same Sound"));

    // Off, it lists nothing and stays off for the next patch.
    sheet->SimilarButton()->click();
    EXPECT_FALSE(similar->isVisibleTo(sheet));
    ChoosePatch(0);
    ASSERT_TRUE(WaitFor([&] { return Title().starts_with("b.syx 11-"); }));
    // Turned off, the list stays empty after a new patch is chosen, so no search runs for it.
    EXPECT_EQ(similar->count(), 0);
}

TEST_F(PatchSheetWindowTest, ABurstOfSelectionsEndsWithTheNewestPatchsSimilarSounds) {
    const PatchBody base = RandomSound("Base", 21);
    std::vector<PatchBody> bodies;
    for (int i = 0; i < 5; ++i)
        bodies.push_back(Moved(base, i, "Step " + std::to_string(i)));
    WriteBytes(library / "steps.syx", MakeDump(bodies));
    Open();
    ChoosePatch(0);
    OpenFrom(Control<QListWidget>(ids::kPatchList));
    Sheet()->SimilarButton()->click();
    // Four selections in a row, each started before the last one's search ends. The list must end
    // with the newest patch's results, not a slower earlier one's.
    for (int row = 1; row < 5; ++row)
        ChoosePatch(row);
    ASSERT_TRUE(WaitFor([&] { return Title().starts_with("steps.syx 15-"); }));
    ASSERT_TRUE(WaitFor([&] { return Sheet()->SimilarReady(); }));
    QListWidget* similar = Sheet()->Similar();
    // Four entries: five steps less the one shown, slot 15 (Step 4). Nearest is Step 3, one level
    // away; farthest is Step 0, four levels away.
    ASSERT_EQ(similar->count(), 4);
    // Each step moves one more level away: the nearest is the step before.
    EXPECT_TRUE(similar->item(0)->text().endsWith("14- Step 3"))
        << similar->item(0)->text().toStdString();
    EXPECT_TRUE(similar->item(3)->text().endsWith("11- Step 0"));
}

TEST(AlsoInCaptionTest, CountsThePlaces) {
    // Zero has its own sentence, one is singular, and any other count is plural.
    EXPECT_EQ(library::AlsoInCaption(0), "Not elsewhere in the library");
    EXPECT_EQ(library::AlsoInCaption(1), "Also in 1 place");
    EXPECT_EQ(library::AlsoInCaption(130), "Also in 130 places");
}

TEST_F(PatchSheetWindowTest, ManyPlacesNeverPushTheParametersOutOfView) {
    const PatchBody pad = MakeBody("Warm Pad", 8);
    WriteBytes(library / "a.syx", MakeDump({MakeBody("Other", 9), pad}));
    std::vector<PatchBody> copies;
    // Two files of kBankSlots copies each give the 128 places checked below.
    for (int i = 0; i < protocol::kBankSlots; ++i)
        copies.push_back(Renamed(pad, "Copy " + std::to_string(i)));
    WriteBytes(library / "copies.syx", MakeDump(copies));
    WriteBytes(library / "more.syx", MakeDump(copies));
    Open();
    ChoosePatch(0);
    OpenFrom(Control<QListWidget>(ids::kPatchList));
    // Floating at a fixed 600×700 makes the tree's height comparable between the two patches.
    Controller().SetFloating(true);
    Controller().Panel()->resize(600, 700);
    ASSERT_TRUE(WaitFor([&] { return Sheet()->IndexReady(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(Sheet()->AlsoInLabel()->text(), "Not elsewhere in the library");
    const int treeHeight = Sheet()->Tree()->height();
    // With no places to list, the parameter tree takes more than half of the parts area.
    EXPECT_GT(treeHeight, Sheet()->Parts()->height() / 2);

    ChoosePatch(1);
    ASSERT_TRUE(WaitFor([&] { return Title().starts_with("a.syx 12-"); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(Sheet()->AlsoInLabel()->text(), "Also in 128 places");
    EXPECT_EQ(Sheet()->AlsoIn()->count(), 128);
    // The 128 places fill their own scrolling list, and the tree keeps its height.
    EXPECT_EQ(Sheet()->Tree()->height(), treeHeight) << "the places scroll in their own list";
}

TEST_F(PatchSheetWindowTest, TonesStandSideBySideAndValuesCarryTheirUnits) {
    PatchBody pad = MakeBody("Warm Pad", 3);
    pad[24] = 0b1111;
    for (int tone = 0; tone < protocol::kToneCount; ++tone) {
        const std::size_t block = 118 + static_cast<std::size_t>(tone) * 92;
        // Byte 36 shows as −12 semitones, 48 as 0 and 72 as 24: the shown value is the byte less
        // 48.
        pad[block + 8] = static_cast<protocol::Byte>(36 + 12 * tone); // Pitch Coarse
        // Tone C holds 2, shown as 20 ms, so each step is 10 ms.
        pad[block + 7] = static_cast<protocol::Byte>(tone);           // Tone Delay Time
    }
    pad[34] = 0;   // EQ Low Gain
    pad[77] = 26;  // Phaser Manual
    pad[111] = 0;  // Reverb Type: ROOM1
    // 80 shows as 8000 ms.
    pad[115] = 80; // Reverb Time
    pad[101] = 1;  // the centre delay tap holds a note value
    pad[102] = 2;
    WriteBytes(library / "a.syx", MakeDump({pad}));
    Open();
    ChoosePatch(0);
    OpenFrom(Control<QListWidget>(ids::kPatchList));

    QTreeWidget* tree = Sheet()->Tree();
    ASSERT_EQ(tree->columnCount(), library::kSheetColumns);
    const QString headers[] = {"Parameter", "Value / A", "B", "C", "D"};
    for (int column = 0; column < library::kSheetColumns; ++column)
        EXPECT_EQ(tree->headerItem()->text(column), headers[column]);
    // Every tone is on, so the heading shows "Tone D" with no "(off)".
    EXPECT_EQ(Item("Tones")->text(library::kFirstValueColumn + 3), "Tone D");

    const struct {
        const char* path;
        char tone;
        std::string shown;
    } cases[] = {
        {"Tones > WG > Pitch Coarse", 'A', "-12 semitones"},
        {"Tones > WG > Pitch Coarse", 'B', "0 semitones"},
        {"Tones > WG > Pitch Coarse", 'D', "24 semitones"},
        {"Tones > WG > Tone Delay Time", 'C', "20 ms"},
        {"Tones > TVA Envelope > Time 1", 'A', std::to_string(pad[118 + 49])}, // no unit
        {"EQ > Low Gain", 'A', "-15 dB"},
        {"Effects > Phaser Manual", 'A', "320 Hz"},
        {"Effects > Reverb Time", 'A', "8000 ms"},
        {"Effects > Delay Center Tap", 'A', "8th"},
        {"Effects > Phaser Manual", 'B', ""}, // a common parameter has one value
    };
    for (const auto& c : cases)
        EXPECT_EQ(Value(c.path, c.tone).toStdString(), c.shown) << c.path << " [" << c.tone << "]";
    // One row holds all four tones in its columns rather than a child per tone.
    EXPECT_EQ(Item("Tones > WG > Pitch Coarse")->childCount(), 0) << "one row for four tones";
}

TEST_F(PatchSheetWindowTest, OnlyDifferencesHidesTheRowsEqualToThePinnedPatch) {
    PatchBody base = MakeBody("Base", 5);
    base[24] = 0b1111;
    PatchBody changed = Renamed(base, "Changed");
    changed[16] = base[16] == 100 ? 99 : 100;        // Common > Patch Level
    changed[302 + 25] = base[302 + 25] == 0 ? 1 : 0; // Tone C > TVF > Cutoff Frequency
    WriteBytes(library / "a.syx", MakeDump({base, changed, Renamed(base, "Same")}));
    Open();
    ChoosePatch(0);
    OpenFrom(Control<QListWidget>(ids::kPatchList));
    QCheckBox* only = Sheet()->OnlyDifferences();
    // Recorded before pinning, to check later that turning the filter off restores exactly these
    // rows.
    const std::vector<std::string> everyRow = RowsInView();
    ASSERT_GT(everyRow.size(), 100u);
    // The checkbox stays disabled until a patch is pinned, since there is nothing to compare with.
    EXPECT_FALSE(only->isEnabled()) << "nothing to compare with";

    Sheet()->PinButton()->click();
    EXPECT_TRUE(only->isEnabled());
    only->click();
    ChoosePatch(1);
    ASSERT_TRUE(WaitFor([&] { return Title().starts_with("a.syx 12-"); }));
    // A row stays when one tone of it differs; the headings of hidden rows go with them.
    EXPECT_EQ(RowsInView(),
              (std::vector<std::string>{"Common > Patch Level", "Tones > TVF > Cutoff Frequency"}));
    // A heading whose rows are all equal is hidden with them.
    EXPECT_TRUE(Item("Key Effects")->isHidden());

    ChoosePatch(2);
    ASSERT_TRUE(WaitFor([&] { return Title().starts_with("a.syx 13-"); }));
    // The same sound under another name differs nowhere, so every row is hidden.
    EXPECT_EQ(RowsInView(), std::vector<std::string>{}) << "the pinned sound under another name";

    ChoosePatch(1);
    ASSERT_TRUE(WaitFor([&] { return Title().starts_with("a.syx 12-"); }));
    // Unticking shows every row again while still pinned. Ticking it and then unpinning disables
    // the box and brings every row back.
    only->click();
    EXPECT_EQ(RowsInView(), everyRow);
    only->click();
    Sheet()->PinButton()->click(); // stop comparing: every row again
    EXPECT_FALSE(only->isEnabled());
    EXPECT_EQ(RowsInView(), everyRow);
}

TEST_F(PatchSheetWindowTest, DocksBesideTheListsFloatsAndDocksAgainOnTheSamePatch) {
    WriteBytes(library / "a.syx",
               MakeDump({MakeBody("Warm Pad", 1), MakeBody("Deep Bass", 2), MakeBody("Kit", 3)}));
    Open();
    // The splitter becomes the dock target. The main window owns it, and its placeholder pane
    // makes the sheet the last pane once docked.
    auto* splitter = new QSplitter(window.get());
    splitter->addWidget(new QWidget);
    splitter->resize(1200, 700);
    splitter->show();
    // The dock is set before the sheet opens, so the sheet opens docked in it.
    Controller().SetDock(splitter);
    ChoosePatch(1);
    OpenFrom(Control<QListWidget>(ids::kPatchList));
    QWidget* panel = Controller().Panel();
    const std::string shown = Title();
    ASSERT_EQ(shown, "a.syx 12- Deep Bass       ");

    // Docked means: not floating, not a window of its own, the splitter's last pane, and not
    // hidden.
    auto docked = [&] {
        return !Controller().SheetFloating() && !panel->isWindow() &&
               splitter->indexOf(panel) == splitter->count() - 1 && !panel->isHidden();
    };
    EXPECT_TRUE(docked()) << "docked by default";
    // Docking gives the sheet a pane with some width, not a collapsed one.
    EXPECT_GT(splitter->sizes().back(), 0);
    QPushButton* toggle = Controller().FloatButton();
    EXPECT_EQ(toggle->text(), "Float");

    // Floating takes the panel out of the splitter as a window of its own. The button then offers
    // "Dock", and the same patch stays shown.
    toggle->click();
    EXPECT_TRUE(Controller().SheetFloating());
    EXPECT_TRUE(panel->isWindow());
    EXPECT_EQ(splitter->indexOf(panel), -1);
    EXPECT_TRUE(Controller().SheetShown());
    EXPECT_EQ(toggle->text(), "Dock");
    EXPECT_EQ(Title(), shown);

    // A double-click on the panel's title bar docks it again.
    auto* bar = panel->findChild<QWidget*>("sheetTitleBar");
    ASSERT_NE(bar, nullptr);
    QTest::mouseDClick(bar, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(docked());
    EXPECT_EQ(Title(), shown);
    ChoosePatch(2);
    ASSERT_TRUE(WaitFor([&] { return Title() == "a.syx 13- Kit             "; })) << Title();

    // Hidden and shown again (Ctrl+I), it keeps its place; made to float while hidden, it opens
    // as a window.
    Controller().ToggleSheet();
    EXPECT_FALSE(Controller().SheetShown());
    Controller().ToggleSheet();
    EXPECT_TRUE(docked());
    Controller().CloseSheet();
    Controller().SetFloating(true);
    EXPECT_FALSE(Controller().SheetShown());
    Controller().OpenSheet();
    EXPECT_TRUE(panel->isWindow());
    EXPECT_TRUE(Controller().SheetShown());
}

TEST_F(PatchSheetWindowTest, CtrlIShowsAndHidesTheSheet) {
    WriteBytes(library / "a.syx", MakeDump({MakeBody("Warm Pad", 1)}));
    Open();
    ChoosePatch(0);
    auto* list = Control<QListWidget>(ids::kPatchList);
    window->activateWindow();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_I, Qt::ControlModifier);
    ASSERT_TRUE(Controller().SheetShown());
    EXPECT_EQ(Title(), "a.syx 11- Warm Pad        ");
    QTest::keyClick(list, Qt::Key_I, Qt::ControlModifier);
    EXPECT_FALSE(Controller().SheetShown());
}

} // namespace
} // namespace tessaloom::test

namespace tessaloom::test {
namespace {

// The value of "Section > Group > Label" in the sheet of a block other than a patch.
QTreeWidgetItem* BlockItem(QTreeWidget* tree, const QString& path) {
    const QStringList parts = path.split(" > ");
    QTreeWidgetItem* item = nullptr;
    // Unlike Item, top-level headings must match exactly. The result is null when any part of the
    // path is missing.
    for (int i = 0; i < tree->topLevelItemCount() && !item; ++i)
        if (tree->topLevelItem(i)->text(0) == parts[0])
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

protocol::Bytes BlockBytes(protocol::BlockKind kind, const std::string& name) {
    // The block is zeroed to its kind's full size. The name fills its first nameLength bytes,
    // padded with spaces.
    protocol::Bytes data(protocol::FormOf(kind).size, 0);
    for (std::size_t i = 0; i < protocol::FormOf(kind).nameLength; ++i)
        data[i] = static_cast<protocol::Byte>(i < name.size() ? name[i] : ' ');
    return data;
}

TEST_F(PatchSheetWindowTest, ShowsAPerformanceTheRhythmSetupAndACardsPatchInTheirOwnSheets) {
    WriteBytes(library / "a.syx", MakeDump({MakeBody("Warm Pad", 1), MakeBody("Bass", 2)}));
    Open();
    ChoosePatch(0);
    OpenFrom(Control<QListWidget>(ids::kPatchList));
    library::PatchSheetWindow* sheet = Sheet();

    library::SheetBlock performance;
    performance.fileName = "set.syx";
    performance.label = "P01";
    performance.kind = protocol::BlockKind::Performance;
    performance.data = BlockBytes(performance.kind, "Layers");
    performance.data[16] = 9;     // a sync part past its list
    performance.data[48 + 3] = 3; // part 1 plays I14
    performance.names.internalPatches[3] = "Warm Pad        ";
    // ShowBlock shows the block directly, with no selection in a list.
    sheet->ShowBlock(performance);

    EXPECT_EQ(Title(), "set.syx P01- Layers          ");
    ASSERT_TRUE(sheet->ShownBlock().has_value());
    // Only one of patch and block is shown at a time, and the block tree replaces the patch tree.
    EXPECT_FALSE(sheet->Shown().has_value());
    QTreeWidget* tree = sheet->BlockTree();
    EXPECT_TRUE(tree->isVisibleTo(sheet));
    EXPECT_FALSE(sheet->Tree()->isVisibleTo(sheet));
    EXPECT_FALSE(sheet->AlsoIn()->isVisibleTo(sheet)) << "Also in is about patches";
    EXPECT_EQ(tree->columnCount(), 2) << "one value column: no tones";
    EXPECT_FALSE(sheet->PinButton()->isEnabled()) << "only a patch can be compared";
    EXPECT_FALSE(sheet->SimilarButton()->isEnabled()) << "only a patch has similar sounds";
    ASSERT_NE(BlockItem(tree, "Part 1 > Program"), nullptr);
    EXPECT_EQ(BlockItem(tree, "Part 1 > Program")->text(1), "I14 (Warm Pad)");
    // Part 2's program byte is 0, shown as I11. No name was given for index 0, so none is added.
    EXPECT_EQ(BlockItem(tree, "Part 2 > Program")->text(1), "I11");
    EXPECT_EQ(BlockItem(tree, "Effects > Chorus Rate")->text(1), "0.1 Hz");
    QTreeWidgetItem* sync = BlockItem(tree, "Common > Sync Part");
    ASSERT_NE(sync, nullptr);
    // A value outside its list is shown in italics, with the raw byte in the tooltip.
    EXPECT_TRUE(sync->font(1).italic());
    EXPECT_TRUE(sync->toolTip(1).contains("Raw value 9")) << sync->toolTip(1).toStdString();
    EXPECT_EQ(BlockItem(tree, "Part 8 (Rhythm)")->childCount(), 8);

    library::SheetBlock rhythm;
    rhythm.fileName = "set.syx";
    rhythm.label = "RHYTHM";
    rhythm.kind = protocol::BlockKind::RhythmSetup;
    rhythm.data = BlockBytes(rhythm.kind, "Studio Kit");
    const std::string kick = "Kick 1    ";
    // Bytes 58 onward hold the first key's name, which then heads that key as "C2 Kick 1".
    std::copy(kick.begin(), kick.end(), rhythm.data.begin() + 58);
    sheet->ShowBlock(rhythm);
    EXPECT_EQ(Title(), "set.syx RHYTHM- Studio Kit      ");
    // Three common headings followed by 61 keys.
    EXPECT_EQ(tree->topLevelItemCount(), 3 + 61) << "Common, EQ, Effects, then the keys";
    QTreeWidgetItem* key = BlockItem(tree, "C2 Kick 1");
    ASSERT_NE(key, nullptr);
    EXPECT_FALSE(key->isExpanded()) << "a key's rows wait folded";
    EXPECT_EQ(BlockItem(tree, "C2 Kick 1 > Name")->text(1), "Kick 1    ");
    // The waveform byte is 0 and is shown as wave 1 with its name.
    EXPECT_EQ(BlockItem(tree, "C2 Kick 1 > WG > Waveform")->text(1), "1 (Syn Saw 1)");
    EXPECT_NE(BlockItem(tree, "C7 > TVA > Pan"), nullptr);

    // A block the file does not hold whole shows nothing.
    library::SheetBlock cut = rhythm;
    // Cut to 100 bytes, shorter than the rhythm setup's size. The sheet then drops the block and
    // says in the title that it is not whole.
    cut.data.resize(100);
    sheet->ShowBlock(cut);
    EXPECT_FALSE(sheet->ShownBlock().has_value());
    EXPECT_TRUE(Title().find("not whole") != std::string::npos) << Title();

    // A card's patch shows as a patch, tones side by side, and can be compared.
    library::SheetBlock card;
    card.fileName = "set.syx";
    card.label = "C23";
    card.kind = protocol::BlockKind::Patch;
    const PatchBody brass = MakeBody("Card Brass", 5);
    card.data.assign(brass.begin(), brass.end());
    // A card's patch uses the patch tree with tone columns, and pinning is enabled.
    sheet->ShowBlock(card);
    EXPECT_EQ(Title(), "set.syx C23- Card Brass      ");
    EXPECT_TRUE(sheet->Tree()->isVisibleTo(sheet));
    EXPECT_FALSE(tree->isVisibleTo(sheet));
    EXPECT_TRUE(sheet->PinButton()->isEnabled());
    EXPECT_EQ(Value("Common > Patch Level").toStdString(), protocol::Sheet(brass)[0].shown);

    // The patch list's selection brings the patch's sheet back.
    sheet->ShowBlock(performance);
    // A selection in the patch list replaces the shown block with that patch's sheet and brings
    // "Also in" back.
    ChoosePatch(1);
    ASSERT_TRUE(WaitFor([&] { return Title() == "a.syx 12- Bass            "; })) << Title();
    EXPECT_FALSE(sheet->ShownBlock().has_value());
    EXPECT_TRUE(sheet->Tree()->isVisibleTo(sheet));
    EXPECT_FALSE(tree->isVisibleTo(sheet));
    EXPECT_TRUE(sheet->AlsoIn()->isVisibleTo(sheet));
}

} // namespace
} // namespace tessaloom::test

namespace tessaloom::test {
namespace {

// The sheet follows the library's Performances tab as it follows the patch list: a block chosen
// there, or found by Find, is shown; back on the Patches tab the patch is.
TEST_F(PatchSheetWindowTest, FollowsTheBlocksOfTheLibrarysPerformancesTab) {
    // The file holds a patch dump, then the performance's messages built against the block
    // description at that address, then a rhythm setup.
    protocol::Bytes file = MakeDump({MakeBody("Warm Pad", 1)});
    // Every part of the performance plays internal patch 11 (all its bytes 0 but the name's).
    const protocol::MemoryBlock& p01 = *protocol::BlockAt(protocol::FlatAddressOf(5, 0, 0, 0));
    const protocol::Bytes performance = protocol::BuildBlockMessages(
        protocol::DeviceByte{0x10}, p01, BlockBytes(protocol::BlockKind::Performance, "Layers"));
    for (const protocol::Bytes& block : {performance, MakeBlockMessages("RHYTHM", "Studio Kit")})
        file.insert(file.end(), block.begin(), block.end());
    WriteBytes(library / "set.syx", file);
    Open();
    ChoosePatch(0);
    OpenFrom(Control<QListWidget>(ids::kPatchList));
    ASSERT_TRUE(WaitFor([&] { return Title() == "set.syx 11- Warm Pad        "; })) << Title();

    // Selects P01 in the library's Performances tab, as a click there would.
    ASSERT_TRUE(window->Library().SelectBlock(library / "set.syx", "P01"));
    ASSERT_TRUE(WaitFor([&] { return Title() == "set.syx P01- Layers          "; })) << Title();
    ASSERT_TRUE(Sheet()->ShownBlock().has_value());
    // Part 1's program byte is 0, which is I11. The file's own slot 11 holds "Warm Pad", so the
    // part names it.
    EXPECT_EQ(BlockItem(Sheet()->BlockTree(), "Part 1 > Program")->text(1).toStdString(),
              "I11 (Warm Pad)")
        << "a part names the patch as the same file holds it";

    ASSERT_TRUE(window->Library().SelectBlock(library / "set.syx", "RHYTHM"));
    ASSERT_TRUE(WaitFor([&] { return Title() == "set.syx RHYTHM- Studio Kit      "; })) << Title();

    // The Patches tab brings the selected patch back.
    window->findChild<QTabBar*>(library::kListTabsName)->setCurrentIndex(library::kPatchesTab);
    ASSERT_TRUE(WaitFor([&] { return Title() == "set.syx 11- Warm Pad        "; })) << Title();
    EXPECT_FALSE(Sheet()->ShownBlock().has_value());
}

} // namespace
} // namespace tessaloom::test
