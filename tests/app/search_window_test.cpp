// "Find Patch" in the window: the results table and its count, sorting it, choosing a result, and
// a double-click into the bank.

#include "../library/sound_fixtures.h"
#include "app_test_support.h"

#include "audition/preview_settings.h"
#include "bank/bank.h"
#include "base/library_paths.h"
#include "base/ui/browsing_note.h"
#include "library/ui/patch_search.h"
#include "protocol/patch_file_reader.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <map>

namespace tessaloom::test {
namespace {

using protocol::Bytes;
using protocol::PatchBody;

class SearchWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        UseLibrary();
        WriteSetting("device", "MidiOut", instrument::kInProcessInstrumentName);
        WriteSetting("device", "MidiTiming", "8");
        WriteSetting("config", "par_TestSel", "0");
    }

    void Find(const QString& query) {
        auto* edit = Control<QLineEdit>(ids::kFindEdit);
        edit->clear();
        QTest::keyClicks(edit, query);
        Control<QPushButton>(ids::kFindButton)->click();
    }

    QTreeWidget* Results() { return Control<QTreeWidget>(ids::kFindResults); }
    QString Count() { return Control<QLabel>(ids::kFindCount)->text(); }

    // A user's choice of a result row, as it stands now; -1 takes the selection away.
    void ChooseResult(int row) {
        if (row < 0) {
            Results()->clearSelection();
            return;
        }
        Results()->setCurrentItem(Results()->topLevelItem(row));
    }

    // A click on a column's header, as the user sorts by it.
    void ClickHeader(int column) {
        QHeaderView* header = Results()->header();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }

    std::vector<Bytes> TemporaryAreaMessages() {
        // The audition worker writes on its own thread.
        EXPECT_TRUE(window->Audition().Worker().WaitIdle(std::chrono::seconds(5)));
        EXPECT_TRUE(driver->Instrument().WaitUntilIdle(std::chrono::seconds(5)));
        std::vector<Bytes> messages;
        for (const auto& logged : Model().Log()) {
            if (logged.bytes.size() > 5 && logged.bytes[0] == 0xF0 && logged.bytes[5] == 0x03)
                messages.push_back(logged.bytes);
        }
        Model().ClearLog();
        return messages;
    }

    static std::vector<PatchBody> Bodies(const std::vector<std::string>& names, int seed) {
        std::vector<PatchBody> bodies;
        for (std::size_t i = 0; i < names.size(); ++i)
            bodies.push_back(MakeBody(names[i], seed + static_cast<int>(i)));
        return bodies;
    }
};

TEST_F(SearchWindowTest, FindListsMatchesInFileOrderThenRecordOrder) {
    WriteBytes(library / "b.syx", MakeDump(Bodies({"Warm Pad", "Bass", "Pad 1"}, 10)));
    WriteBytes(library / "A.syx", MakeDump(Bodies({"warm pad", "Lead"}, 20)));
    WriteBytes(library / "c.syx", MakeDump(Bodies({"Strings"}, 30)));
    Open();

    Find("pad");
    EXPECT_EQ(Control<QLineEdit>(ids::kFindEdit)->text(), "pad");
    EXPECT_EQ(Items(ids::kFindResults), (std::vector<std::string>{
                                            "A.syx\t11\twarm pad        ",
                                            "b.syx\t11\tWarm Pad        ",
                                            "b.syx\t13\tPad 1           ",
                                        }));
    Find("warm pad");
    EXPECT_EQ(Items(ids::kFindResults).size(), 2u);
    Find("");
    EXPECT_EQ(Items(ids::kFindResults).size(), 6u);
    Find("nothing like it");
    EXPECT_TRUE(Items(ids::kFindResults).empty());
}

// The results are a table: the file, the patch number and the name each in a column of its own
// (the file name cut in the middle where the column is narrow, its full path in the tooltip), and
// the count under it says what the search found. The query stays as typed, and names match it
// whatever the case of either.
TEST_F(SearchWindowTest, ResultsShowColumnsACountAndTheQueryAsTyped) {
    WriteBytes(library / "b.syx", MakeDump(Bodies({"WARM PAD", "Bass", "Pad 1"}, 10)));
    WriteBytes(library / "A.syx", MakeDump(Bodies({"warm pad", "Lead"}, 20)));
    WriteBytes(library / "c.syx", MakeDump(Bodies({"Strings"}, 30)));
    Open();
    QTreeWidget* results = Results();
    ASSERT_EQ(results->columnCount(), 4);
    EXPECT_EQ(results->headerItem()->text(library::kFindFileColumn), "File");
    EXPECT_EQ(results->headerItem()->text(library::kFindPatchColumn), "Patch");
    EXPECT_EQ(results->headerItem()->text(library::kFindNameColumn), "Name");
    EXPECT_EQ(results->headerItem()->text(library::kFindTagsColumn), "Tags");
    EXPECT_FALSE(results->header()->isHidden());
    EXPECT_EQ(results->textElideMode(), Qt::ElideMiddle);
    EXPECT_EQ(results->header()->sectionResizeMode(library::kFindFileColumn),
              QHeaderView::Interactive);
    EXPECT_TRUE(Count().isEmpty());

    struct Case {
        const char* query;
        std::vector<std::string> rows;
        const char* count;
    };
    const Case cases[] = {
        {"warm pad",
         {"A.syx\t11\twarm pad        ", "b.syx\t11\tWARM PAD        "},
         "2 patches in 2 files"},
        {"pAd",
         {"A.syx\t11\twarm pad        ", "b.syx\t11\tWARM PAD        ",
          "b.syx\t13\tPad 1           "},
         "3 patches in 2 files"},
        {"pad 1", {"b.syx\t13\tPad 1           "}, "1 patch in 1 file"},
        {"nothing like it", {}, "No patch named \"nothing like it\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        Find(c.query);
        EXPECT_EQ(Control<QLineEdit>(ids::kFindEdit)->text(), c.query);
        EXPECT_EQ(Items(ids::kFindResults), c.rows);
        EXPECT_EQ(Count(), c.count);
    }
    Find("");
    EXPECT_EQ(Items(ids::kFindResults).size(), 6u);
    EXPECT_EQ(Count(), "6 patches in 3 files");

    Find("lead");
    ASSERT_EQ(results->topLevelItemCount(), 1);
    EXPECT_EQ(results->topLevelItem(0)->toolTip(library::kFindFileColumn).toStdString(),
              (library / "A.syx").string());

    // The keyboard's way to a new search: the cursor in the box, the last query selected, so
    // that typing replaces it.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    results->setFocus();
    window->Search().FocusQuery();
    auto* edit = Control<QLineEdit>(ids::kFindEdit);
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_EQ(edit->selectedText(), "lead");
    QTest::keyClicks(edit, "bass");
    EXPECT_EQ(edit->text(), "bass");
}

// A click on a header sorts the rows by that column, a second click turns the order round, and
// each row still stands for its own patch: choosing it auditions that patch, a double-click
// copies it into the bank. A new search keeps the order chosen; unread files stay at the end.
TEST_F(SearchWindowTest, SortedByAColumnEachRowKeepsItsOwnPatch) {
    const std::vector<PatchBody> a = Bodies({"Pad Zeta", "Other", "pad alpha"}, 10);
    // Patch 101 (record 72) sorts after 13 by number, not before 11 as text would.
    std::vector<std::string> bNames(73, "Other");
    bNames[0] = "Pad Mid";
    bNames[1] = "PAD BETA";
    bNames[72] = "pad far";
    const std::vector<PatchBody> b = Bodies(bNames, 20);
    WriteBytes(library / "a.syx", MakeDump(a));
    WriteBytes(library / "b.syx", MakeDump(b));
    std::filesystem::create_symlink("nowhere.syx", library / "c.syx");
    Open();
    auto* tree = Control<QTreeWidget>(ids::kBankTree);
    tree->setCurrentItem(tree->topLevelItem(0)->child(0));
    // Each row's file and patch number.
    const auto places = [&] {
        std::vector<std::string> shown;
        for (int i = 0; i < Results()->topLevelItemCount(); ++i)
            shown.push_back(
                Results()->topLevelItem(i)->text(library::kFindFileColumn).toStdString() + " " +
                Results()->topLevelItem(i)->text(library::kFindPatchColumn).toStdString());
        return shown;
    };
    using Rows = std::vector<std::string>;
    Find("pad");
    ASSERT_EQ(places(),
              (Rows{"a.syx 11", "a.syx 13", "b.syx 11", "b.syx 12", "b.syx 101", "c.syx "}));

    struct Step {
        int column;
        Qt::SortOrder order;
        Rows rows;
    };
    const Step steps[] = {
        // Names without regard to case: alpha, BETA, far, Mid, Zeta.
        {library::kFindNameColumn,
         Qt::AscendingOrder,
         {"a.syx 13", "b.syx 12", "b.syx 101", "b.syx 11", "a.syx 11", "c.syx "}},
        {library::kFindNameColumn,
         Qt::DescendingOrder,
         {"a.syx 11", "b.syx 11", "b.syx 101", "b.syx 12", "a.syx 13", "c.syx "}},
        // A new column starts upwards. By number, then file.
        {library::kFindPatchColumn,
         Qt::AscendingOrder,
         {"a.syx 11", "b.syx 11", "b.syx 12", "a.syx 13", "b.syx 101", "c.syx "}},
        {library::kFindPatchColumn,
         Qt::DescendingOrder,
         {"b.syx 101", "a.syx 13", "b.syx 12", "b.syx 11", "a.syx 11", "c.syx "}},
        {library::kFindFileColumn,
         Qt::AscendingOrder,
         {"a.syx 11", "a.syx 13", "b.syx 11", "b.syx 12", "b.syx 101", "c.syx "}},
        {library::kFindFileColumn,
         Qt::DescendingOrder,
         {"b.syx 101", "b.syx 12", "b.syx 11", "a.syx 13", "a.syx 11", "c.syx "}},
    };
    // Where each row's patch comes from.
    const std::map<std::string, std::pair<std::string, PatchBody>> patchOf = {
        {"a.syx 11", {"a.syx", a[0]}},   {"a.syx 13", {"a.syx", a[2]}},
        {"b.syx 11", {"b.syx", b[0]}},   {"b.syx 12", {"b.syx", b[1]}},
        {"b.syx 101", {"b.syx", b[72]}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message()
                     << "column " << step.column << (step.order ? " down" : " up"));
        ChooseResult(-1);
        ClickHeader(step.column);
        EXPECT_EQ(Results()->sortColumn(), step.column);
        EXPECT_EQ(Results()->header()->sortIndicatorOrder(), step.order);
        ASSERT_EQ(places(), step.rows);
        for (int row : {0, 2, 4}) {
            SCOPED_TRACE(row);
            const auto& [file, body] = patchOf.at(step.rows[static_cast<std::size_t>(row)]);
            TemporaryAreaMessages();
            ChooseResult(row);
            EXPECT_EQ(Control<QListWidget>(ids::kFileList)->currentItem()->text().toStdString(),
                      file);
            EXPECT_EQ(TemporaryAreaMessages().size(), 3u);
            EXPECT_EQ(Model().TemporaryPatch(), body);
        }
        // The unread file's row stands for no patch.
        TemporaryAreaMessages();
        ChooseResult(5);
        EXPECT_TRUE(TemporaryAreaMessages().empty());
    }

    // A double-click on a sorted row copies that row's patch; a new search keeps the order.
    tree->setCurrentItem(tree->topLevelItem(0)->child(6));
    DoubleClickRow(Results(), 1);
    EXPECT_EQ(window->Bank().Contents().slots[6], b[1]);
    Find("pad");
    EXPECT_EQ(places(), steps[5].rows);
}

TEST_F(SearchWindowTest, ChoosingAResultOpensItsFileSelectsThePatchAndAuditionsIt) {
    std::vector<std::string> names(64, "Other");
    names[20] = "Warm Strings";
    WriteBytes(library / "aaa.syx", MakeDump(Bodies({"First"}, 1)));
    const std::vector<PatchBody> pads = Bodies(names, 100);
    WriteBytes(library / "pads.syx", MakeDump(pads));
    Open();
    ASSERT_EQ(Control<QListWidget>(ids::kFileList)->currentRow(), 0);

    Find("strings");
    ASSERT_EQ(Items(ids::kFindResults), std::vector<std::string>{"pads.syx\t35\tWarm Strings    "});
    TemporaryAreaMessages();
    ChooseResult(0);

    EXPECT_EQ(Control<QListWidget>(ids::kFileList)->currentItem()->text(), "pads.syx");
    EXPECT_EQ(Control<QGroupBox>(ids::kFileGroup)->title().toStdString(),
              (library / "pads.syx").string());
    auto* patches = Control<QListWidget>(ids::kPatchList);
    ASSERT_EQ(patches->count(), 64);
    ASSERT_EQ(patches->selectedItems().size(), 1);
    EXPECT_EQ(patches->row(patches->selectedItems().first()), 20);
    EXPECT_EQ(patches->selectedItems().first()->text(), "35- Warm Strings    ");
    // Loaded into the temporary area with Data Sets, even when the file is the last-sent one.
    const std::vector<Bytes> sent = TemporaryAreaMessages();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(Model().TemporaryPatch(), pads[20]);

    g_lastSentFile = (library / "pads.syx").string();
    ChooseResult(-1);
    ChooseResult(0);
    EXPECT_EQ(TemporaryAreaMessages().size(), 3u);
}

TEST_F(SearchWindowTest, WithAutoPreviewAChosenResultIsPlayedAfterItsMessages) {
    WriteBytes(library / "a.syx", MakeDump(Bodies({"Bass", "Pad"}, 1)));
    Open();
    Find("pad");
    TemporaryAreaMessages();
    g_previewSettings.autoPreview = 1;
    ChooseResult(0);
    const std::vector<Bytes> before = MessagesBeforeFirstNote();
    EXPECT_EQ(std::count_if(before.begin(), before.end(),
                            [](const Bytes& m) { return m.size() > 5 && m[5] == 0x03; }),
              3);
    EXPECT_EQ(Model().TemporaryPatch(), MakeBody("Pad", 2));
}

TEST_F(SearchWindowTest, ARecordPastTheSixtyFourthIsFoundAndChosen) {
    std::vector<std::string> names(73, "Filler");
    names[72] = "Hidden Gem";
    const std::vector<PatchBody> bodies = Bodies(names, 7);
    WriteBytes(library / "big.syx", MakeDump(bodies));
    Open();
    Find("gem");
    ASSERT_EQ(Items(ids::kFindResults), std::vector<std::string>{"big.syx\t101\tHidden Gem      "});
    TemporaryAreaMessages();
    ChooseResult(0);
    auto* patches = Control<QListWidget>(ids::kPatchList);
    ASSERT_EQ(patches->selectedItems().size(), 1);
    EXPECT_EQ(patches->row(patches->selectedItems().first()), 72);
    TemporaryAreaMessages();
    EXPECT_EQ(Model().TemporaryPatch(), bodies[72]);
}

TEST_F(SearchWindowTest, WhereOneFileNameBeginsAnotherTheExactNameIsChosen) {
    // "PAD.syx" is listed first and also begins with "pad.syx" when case is ignored.
    WriteBytes(library / "PAD.syx", MakeDump(Bodies({"Upper"}, 1)));
    WriteBytes(library / "pad.syx", MakeDump(Bodies({"Lower"}, 2)));
    Open();
    ASSERT_EQ(Items(ids::kFileList), (std::vector<std::string>{"PAD.syx", "pad.syx"}));
    Find("lower");
    ASSERT_EQ(Items(ids::kFindResults).size(), 1u);
    ChooseResult(0);
    EXPECT_EQ(Control<QListWidget>(ids::kFileList)->currentItem()->text(), "pad.syx");
    EXPECT_EQ(Items(ids::kPatchList), std::vector<std::string>{"11- Lower           "});
}

// A result line keeps its file and patch as data, never read back from its text: a file named
// with what a line is made of (a TAB, a patch number and its hyphen), a name that is not UTF-8
// beside a UTF-8 one shown alike, and a name that another begins each give their own patch to
// the library view, the audition and a double-click into the bank; and a later choice in the
// patch list sounds a patch of that same file.
TEST_F(SearchWindowTest, AResultGivesItsOwnFileAndPatchWhateverTheFileIsCalled) {
    struct Case {
        std::string target; // holds the hit, as patch 12
        std::string other;  // listed beside it, with other patches
    };
    const Case cases[] = {
        {"pad\t13- Lead.syx", "pad.syx"},
        // Both show the same text; only their bytes tell them apart.
        {"B\xF6se.syx", "B\xC3\xB6se.syx"},
        {"pad.syx", "PAD.syx"},
    };
    int seed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.target));
        window.reset();
        for (const auto& entry : std::filesystem::directory_iterator(library.Path()))
            std::filesystem::remove(entry.path());
        const std::vector<PatchBody> target = Bodies({"Filler", "Target", "Filler 2"}, seed += 10);
        WriteBytes(library.Path() / c.target, MakeDump(target));
        WriteBytes(library.Path() / c.other, MakeDump(Bodies({"Decoy", "Decoy", "Decoy"}, ++seed)));
        Open();
        ASSERT_EQ(Control<QListWidget>(ids::kFileList)->count(), 2);
        auto* tree = Control<QTreeWidget>(ids::kBankTree);
        tree->setCurrentItem(tree->topLevelItem(0)->child(4));

        Find("target");
        ASSERT_EQ(Items(ids::kFindResults).size(), 1u);
        TemporaryAreaMessages();
        ChooseResult(0);
        EXPECT_EQ(window->ListedFilePath().native(), (library.Path() / c.target).native());
        EXPECT_EQ(ui::CurSel(Control<QListWidget>(ids::kPatchList)), 1);
        EXPECT_EQ(TemporaryAreaMessages().size(), 3u);
        EXPECT_EQ(Model().TemporaryPatch(), target[1]);

        DoubleClickRow(Results(), 0);
        EXPECT_EQ(window->Bank().Contents().slots[4], target[1]);

        Control<QListWidget>(ids::kPatchList)->setCurrentRow(2);
        EXPECT_EQ(TemporaryAreaMessages().size(), 3u);
        EXPECT_EQ(Model().TemporaryPatch(), target[2]);
    }
}

// A result of a library directory that is no longer the listed one (or of a file that has gone)
// selects nothing and sounds nothing, even where a file of the same name is listed now; a
// double-click still copies the patch that the line shows.
TEST_F(SearchWindowTest, AResultOfAnotherDirectoryLeavesTheSelectionAlone) {
    const std::vector<PatchBody> found = Bodies({"Bass", "Pad"}, 1);
    WriteBytes(library / "a.syx", MakeDump(found));
    Open();
    Find("pad");
    ASSERT_EQ(Items(ids::kFindResults).size(), 1u);

    TempDir other;
    WriteBytes(other.Path() / "a.syx", MakeDump(Bodies({"Other 1", "Other 2"}, 50)));
    prompter.answers.push_back(other.Path().string());
    Control<QPushButton>(ids::kSetDirectoryButton)->click();
    ASSERT_EQ(Items(ids::kFileList), std::vector<std::string>{"a.syx"});
    auto* tree = Control<QTreeWidget>(ids::kBankTree);
    tree->setCurrentItem(tree->topLevelItem(0)->child(2));
    TemporaryAreaMessages();

    ChooseResult(0);
    EXPECT_EQ(ui::CurSel(Control<QListWidget>(ids::kPatchList)), -1);
    EXPECT_EQ(window->ListedFilePath(), other.Path() / "a.syx");
    EXPECT_TRUE(TemporaryAreaMessages().empty());

    DoubleClickRow(Results(), 0);
    EXPECT_EQ(window->Bank().Contents().slots[2], found[1]);
}

// Find goes on past the files it cannot read (a link to nowhere, a file deleted after the listing,
// one too large to be a dump), names each at the end of the results and says so in the progress
// area; such a line stands for no patch.
TEST_F(SearchWindowTest, FindGoesOnPastUnreadableFilesAndNamesThem) {
    WriteBytes(library / "a.syx", MakeDump(Bodies({"Pad A"}, 1)));
    std::filesystem::create_symlink("nowhere.syx", library / "b.syx");
    WriteBytes(library / "c.syx", MakeDump(Bodies({"Pad C"}, 3)));
    WriteBytes(library / "d.syx", MakeDump(Bodies({"Pad D"}, 4)));
    std::filesystem::resize_file(library / "d.syx", protocol::kMaxDumpFileSize + 1);
    WriteBytes(library / "e.syx", MakeDump(Bodies({"Pad E"}, 5)));
    WriteBytes(library / "f.syx", MakeDump(Bodies({"Pad F"}, 6)));
    Open();
    std::filesystem::remove(library / "e.syx");
    Find("pad");
    const std::vector<std::string> items = Items(ids::kFindResults);
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0], "a.syx\t11\tPad A           ");
    EXPECT_EQ(items[1], "c.syx\t11\tPad C           ");
    EXPECT_EQ(items[2], "f.syx\t11\tPad F           ");
    EXPECT_EQ(items[3], "b.syx\t\tcould not be read: No such file or directory");
    EXPECT_EQ(items[4].rfind("d.syx\t\tcould not be read: ", 0), 0u) << items[4];
    EXPECT_EQ(items[5], "e.syx\t\tcould not be read: No such file or directory");
    EXPECT_EQ(ui::BrowsingNote(window.get()).toStdString(),
              "Find could not read 3 files: they are named at the end of the results");
    EXPECT_EQ(Count(), "3 patches in 3 files; 3 files could not be read");
    EXPECT_TRUE(prompter.warnings.empty());

    // A line of an unread file chooses nothing and sounds nothing.
    Model().ClearLog();
    ChooseResult(3);
    EXPECT_TRUE(TemporaryAreaMessages().empty());
    ChooseResult(1);
    EXPECT_EQ(TemporaryAreaMessages().size(), 3u);

    // A search that reads every file takes the note away.
    std::filesystem::remove(library / "b.syx");
    std::filesystem::remove(library / "d.syx");
    WriteBytes(library / "e.syx", MakeDump(Bodies({"Pad E"}, 5)));
    window->Library().RefreshFileList();
    Find("pad");
    EXPECT_EQ(Items(ids::kFindResults).size(), 4u);
    EXPECT_TRUE(ui::BrowsingNote(window.get()).isEmpty());
}

TEST_F(SearchWindowTest, AQueryWithConditionsFindsBySoundAndABadOneKeepsTheResults) {
    PatchBody lowPad = RandomSound("Low Pad", 1, 0x01);
    Set(lowPad, "Tone A > TVF > Filter Mode", 2); // LF
    PatchBody highPad = RandomSound("High Pad", 2, 0x01);
    Set(highPad, "Tone A > TVF > Filter Mode", 0); // HP
    PatchBody lowBass = RandomSound("Low Bass", 3, 0x03);
    Set(lowBass, "Tone A > TVF > Filter Mode", 0);
    Set(lowBass, "Tone B > TVF > Filter Mode", 2);
    PatchBody offPad = RandomSound("Off Pad", 4, 0x01);
    Set(offPad, "Tone B > TVF > Filter Mode", 2); // on a tone switched off
    Set(offPad, "Tone A > TVF > Filter Mode", 1);
    WriteBytes(library / "a.syx", MakeDump({lowPad, highPad}));
    WriteBytes(library / "b.syx", MakeDump({offPad, lowBass}));
    Open();

    struct Case {
        QString query;
        std::vector<std::string> rows;
        QString count;
    };
    const Case cases[] = {
        {"Tone * > TVF > Filter Mode = LF",
         {"a.syx\t11\tLow Pad         ", "b.syx\t12\tLow Bass        "},
         "2 patches in 2 files"},
        {"Tone * > TVF > Filter Mode = LF; name ~ pad",
         {"a.syx\t11\tLow Pad         "},
         "1 patch in 1 file"},
        {" name ~ pad ;",
         {"a.syx\t11\tLow Pad         ", "a.syx\t12\tHigh Pad        ",
          "b.syx\t11\tOff Pad         "},
         "3 patches in 2 files"},
        {"Tone A > TVF > Filter Mode = BP; name ~ bass", {}, library::kNoPatchMeetsText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        Find(c.query);
        EXPECT_EQ(Items(ids::kFindResults), c.rows);
        EXPECT_EQ(Count(), c.count);
        EXPECT_TRUE(ui::BrowsingNote(window.get()).isEmpty());
    }

    // A condition the parser refuses: its message, and the results stay as they were.
    Find("Tone * > TVF > Filter Mode = LF");
    const std::vector<std::string> before = Items(ids::kFindResults);
    ASSERT_EQ(before.size(), 2u);
    for (const QString bad : {"Tone * > TVF > Filter Mode = XX", "name ~ pad; Volume > 3"}) {
        SCOPED_TRACE(bad.toStdString());
        Find(bad);
        const QString note = ui::BrowsingNote(window.get());
        const std::string expected =
            library::kBadConditionText +
            library::ParseSoundCondition(bad.split(';').last().toStdString()).error;
        EXPECT_EQ(note.toStdString(), expected);
        EXPECT_GT(note.size(), QString(library::kBadConditionText).size() + 5);
        EXPECT_EQ(Items(ids::kFindResults), before);
        EXPECT_EQ(Count(), "2 patches in 2 files");
    }
    // A good search takes the message away.
    Find("name ~ low");
    EXPECT_EQ(Items(ids::kFindResults).size(), 2u);
    EXPECT_TRUE(ui::BrowsingNote(window.get()).isEmpty());

    // A name without an operator is the name search as before, cut to the box's length.
    Find("Low Pad and a lot more");
    EXPECT_TRUE(Items(ids::kFindResults).empty());
    EXPECT_EQ(Count().toStdString(), "No patch named \"Low Pad and a lot m\"");
}

TEST_F(SearchWindowTest, WithAnEmptyFileListFindKeepsTheOldResults) {
    WriteBytes(library / "a.syx", MakeDump(Bodies({"Pad A"}, 1)));
    Open();
    Find("pad");
    ASSERT_EQ(Items(ids::kFindResults).size(), 1u);
    TempDir empty;
    prompter.answers.push_back(empty.Path().string());
    Control<QPushButton>(ids::kSetDirectoryButton)->click();
    ASSERT_EQ(Control<QListWidget>(ids::kFileList)->count(), 0);
    Find("");
    EXPECT_EQ(Items(ids::kFindResults).size(), 1u);
}

// Performances and rhythm setups are found with the patches, after them within their file. A
// found one is shown on the library view's blocks tab; nothing is auditioned, and a double-click
// puts nothing into the bank.
TEST_F(SearchWindowTest, AFoundPerformanceIsShownOnItsTabAndNeverSounds) {
    Bytes a = MakeDump(Bodies({"Pad Patch", "Bass"}, 1));
    for (const Bytes& block :
         {MakeBlockMessages("RHYTHM", "Pad Kit"), MakeBlockMessages("P03", "Pad Perf")})
        a.insert(a.end(), block.begin(), block.end());
    WriteBytes(library / "a.syx", a);
    WriteBytes(library / "b.syx", MakeDump(Bodies({"Other"}, 10)));
    Open();
    library::LibraryView& view = window->Library();
    std::vector<std::string> heard;
    view.SetBlockSelected(
        [&heard](const std::string&, const std::string& label) { heard.push_back(label); });
    Control<QListWidget>(ids::kFileList)->setCurrentRow(1);
    auto* tree = Control<QTreeWidget>(ids::kBankTree);
    tree->setCurrentItem(tree->topLevelItem(0)->child(4));

    Find("pad");
    EXPECT_EQ(Items(ids::kFindResults), (std::vector<std::string>{
                                            "a.syx\t11\tPad Patch       ",
                                            "a.syx\tP03\tPad Perf        ",
                                            "a.syx\tRHYTHM\tPad Kit         ",
                                        }));
    EXPECT_EQ(Count(), "1 patch, 1 performance and 1 rhythm setup in 1 file");
    TemporaryAreaMessages();
    const auto bankBefore = window->Bank().Contents().slots;

    ChooseResult(1);
    EXPECT_EQ(Control<QListWidget>(ids::kFileList)->currentItem()->text(), "a.syx");
    auto* tabs = window->findChild<QTabBar*>(QString::fromLatin1(library::kListTabsName));
    EXPECT_EQ(tabs->currentIndex(), library::kBlocksTab);
    EXPECT_EQ(view.SelectedBlockLabel(), "P03");
    EXPECT_EQ(heard, std::vector<std::string>{"P03"});
    DoubleClickRow(Results(), 2);
    EXPECT_EQ(view.SelectedBlockLabel(), "RHYTHM");
    EXPECT_TRUE(TemporaryAreaMessages().empty());
    EXPECT_EQ(window->Bank().Contents().slots, bankBefore);

    // The patch of the same file: its tab, and it sounds.
    ChooseResult(0);
    EXPECT_EQ(tabs->currentIndex(), library::kPatchesTab);
    EXPECT_EQ(view.SelectedPatch(), 0);
    EXPECT_EQ(TemporaryAreaMessages().size(), 3u);

    // Sorted by the Patch column: the patches before the other blocks, those in address order.
    ClickHeader(library::kFindPatchColumn);
    EXPECT_EQ(Items(ids::kFindResults)[1], "a.syx\tP03\tPad Perf        ");
    ClickHeader(library::kFindPatchColumn);
    EXPECT_EQ(Items(ids::kFindResults)[0], "a.syx\tRHYTHM\tPad Kit         ");

    Find("nothing like it");
    EXPECT_EQ(Count(), "No patch named \"nothing like it\"");
}

TEST_F(SearchWindowTest, DoubleClickOnAResultCopiesThePatchIntoTheSelectedSlot) {
    const std::vector<PatchBody> bodies = Bodies({"Bass", "Pad Found"}, 50);
    WriteBytes(library / "a.syx", MakeDump(bodies));
    Open();
    auto* tree = Control<QTreeWidget>(ids::kBankTree);
    tree->setCurrentItem(tree->topLevelItem(0)->child(4));
    Find("found");
    auto* results = Results();
    ChooseResult(0);
    DoubleClickRow(results, 0);
    EXPECT_EQ(window->Bank().Contents().slots[4], bodies[1]);
    EXPECT_EQ(tree->topLevelItem(0)->child(4)->text(0), "15-Pad Found");
    EXPECT_EQ(tree->selectedItems().first(), tree->topLevelItem(0)->child(5));
}

} // namespace
} // namespace tessaloom::test
