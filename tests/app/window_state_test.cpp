// The window remembers its size, place, splitters, selection, Find query and Patch Sheet from one
// run to the next, through the settings file; whatever of that is missing or damaged gives what a
// first start shows.

#include "app_test_support.h"

#include "app/window_state.h"
#include "base/library_paths.h"
#include "base/profile_file.h"
#include "midi/midi_ports.h"

#include <QLineEdit>
#include <QSplitter>
#include <QTest>

#include <chrono>

namespace tessaloom::test {
namespace {

using namespace std::chrono_literals;

class WindowStateTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // Two files of 64 patches each, so that a remembered selection of b.syx can be told apart
        // from the a.syx that a first start selects.
        WriteBytes(library / "a.syx", MakeNamedDump(64));
        WriteBytes(library / "b.syx", MakeNamedDump(64));
        UseLibraryAndInstrument();
    }

    // Opens the window with a splitter of two panes under it, as the window's own are: named,
    // deep in the window, there before the start-up restores anything.
    ui::CLibrarianDlg& OpenWithSplitter() {
        window = std::make_unique<ui::CLibrarianDlg>();
        // The holder is a child of the window, so the named splitter sits below the window's top
        // level. It is built before show(), as the window's own splitters are.
        auto* holder = new QWidget(window.get());
        holder->setGeometry(0, 0, 404, 40);
        splitter = new QSplitter(holder);
        splitter->setObjectName("testSplitter");
        splitter->addWidget(new QWidget);
        splitter->addWidget(new QWidget);
        splitter->setGeometry(0, 0, 404, 40);
        window->show();
        // Waiting for exposure means size, position and splitter sizes are read only after the
        // window is on screen.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }

    // Ends the run as the program does at its end, and takes the window away.
    void Close() {
        // close() runs the window's own end-of-run path, which writes the [Window] section checked
        // further down. Only after that is the window destroyed and the ports closed.
        window->close();
        window.reset();
        CloseMidiPorts();
    }

    std::string SelectedFileName() const {
        return window->Library().SelectedFile().filename().string();
    }

    QSplitter* splitter = nullptr;
};

// A message counts as an audition when it begins a system-exclusive dump or is a note-on on any
// channel. For example, 0x93 & 0xF0 gives 0x90, so it is true, while 0x80 is false. An empty
// message is false.
bool IsAudition(const protocol::Bytes& bytes) {
    return !bytes.empty() && (bytes[0] == protocol::kExclusiveStart || (bytes[0] & 0xF0) == 0x90);
}

TEST_F(WindowStateTest, SizePlaceSplitterSelectionQueryAndSheetComeBackAtTheNextStart) {
    struct Case {
        const char* what;
        bool maximized;
        bool sheetFloating;
    };
    // Each case runs a full save-then-restore cycle, with a maximized window and a floating sheet
    // as the two variations.
    const Case cases[] = {{"a window of its own size and place", false, false},
                          {"a maximized window", true, false},
                          {"a sheet floating in a window of its own", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Deleting the profile and setting the library again makes every case start from a first
        // start, with nothing carried over from the case before.
        std::filesystem::remove(g_profile.Path());
        UseLibraryAndInstrument();

        OpenWithSplitter();
        ASSERT_TRUE(window->Library().Select({library / "b.syx", 5},
                                             library::LibraryView::SelectNotice::Quiet));
        // Shown first: a docked sheet may widen the window to its smallest size.
        window->Sheet().SetFloating(c.sheetFloating);
        window->Sheet().OpenSheet();
        QCoreApplication::processEvents();
        // Grows the window by 60 by 40 beyond its shown size, so the restored size cannot equal a
        // first-start size by chance.
        const QSize size = window->size() + QSize(60, 40);
        window->resize(size);
        window->move(40, 30);
        splitter->setSizes({60, 340});
        // The sizes are read back instead of reusing {60, 340}, since the splitter may adjust what
        // it was asked for; the restore must match what it actually took.
        const QList<int> splitterSizes = splitter->sizes();
        // The query holds a non-ASCII letter and a backslash, so it must survive the settings file
        // unchanged.
        Control<QLineEdit>(ids::kFindEdit)->setText("Pad é\\x");
        const QString query = Control<QLineEdit>(ids::kFindEdit)->text();
        // The window is maximized only after size and place are taken. For maximized cases only
        // the maximized flag is compared, not size or place.
        if (c.maximized)
            window->showMaximized();
        Close();
        ASSERT_NE(ReadSettingsFile().find("[Window]"), std::string::npos);

        // Clearing the log leaves only the second start's messages to be checked for auditions.
        Model().ClearLog();
        OpenWithSplitter();
        EXPECT_EQ(window->isMaximized(), c.maximized);
        if (!c.maximized) {
            EXPECT_EQ(window->size(), size);
            EXPECT_EQ(window->pos(), QPoint(40, 30));
        }
        EXPECT_EQ(splitter->sizes(), splitterSizes);
        EXPECT_EQ(SelectedFileName(), "b.syx");
        EXPECT_EQ(window->Library().SelectedPatch(), 5);
        EXPECT_EQ(Control<QLineEdit>(ids::kFindEdit)->text(), query);
        ASSERT_NE(window->Sheet().Window(), nullptr);
        EXPECT_TRUE(window->Sheet().Window()->isVisible());
        EXPECT_EQ(window->Sheet().SheetFloating(), c.sheetFloating);
        ASSERT_TRUE(window->Sheet().Window()->Shown().has_value());
        EXPECT_EQ(window->Sheet().Window()->Shown()->fileName, "b.syx");
        EXPECT_EQ(window->Sheet().Window()->Shown()->record, 5);

        // The remembered patch is selected, not played: nothing goes to the instrument.
        QTest::qWait(100);
        // After a short wait, waits up to 5 s for the audition worker to go idle, so anything it
        // had queued would already be in the log.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Audition().Worker().Busy(); }, 5000));
        for (const auto& message : Model().Log())
            EXPECT_FALSE(IsAudition(message.bytes));
        Close();
    }
}

TEST_F(WindowStateTest, ASheetClosedAndNothingSelectedStayThatWay) {
    OpenWithSplitter();
    window->Sheet().OpenSheet();
    // The sheet is opened and then closed, and file b.syx is selected with patch -1, i.e. no
    // patch. Both must come back as they were, not as a first start's defaults.
    window->Sheet().CloseSheet();
    ASSERT_TRUE(window->Library().Select({library / "b.syx", -1},
                                         library::LibraryView::SelectNotice::Quiet));
    Close();

    OpenWithSplitter();
    EXPECT_FALSE(window->Sheet().SheetShown());
    EXPECT_EQ(SelectedFileName(), "b.syx");
    EXPECT_EQ(window->Library().SelectedPatch(), -1);
}

// Each damaged entry on its own leaves the window as a first start opens it.
TEST_F(WindowStateTest, AMissingOrDamagedEntryGivesWhatAFirstStartShows) {
    OpenWithSplitter();
    const QList<int> firstSplitter = splitter->sizes();
    const QSize firstSize = window->size();
    // Captures a valid splitter state for other sizes, for a cut-short case below. Then it puts
    // the first sizes back, so this run closes with the first-start layout.
    splitter->setSizes({50, 350});
    const QByteArray splitterState = splitter->saveState().toBase64();
    splitter->setSizes(firstSplitter);

    const std::string firstFile = SelectedFileName();
    const int firstPatch = window->Library().SelectedPatch();
    Close();
    // A first start selects a.syx with no patch. The damaged cases below must fall back to exactly
    // that.
    ASSERT_EQ(firstFile, "a.syx");
    ASSERT_EQ(firstPatch, -1);

    // A real saved geometry, of a 1000 by 900 widget, that one case cuts to its first 24 base64
    // characters.
    const QByteArray otherGeometry = [] {
        QWidget other;
        other.resize(1000, 900);
        return other.saveGeometry().toBase64();
    }();
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, std::string>> entries;
    };
    const std::string b = (library / "b.syx").string();
    // Each case writes only its own entries into the Window section of a fresh profile. Patch 64
    // lies past the last record, since records run 0 to 63.
    const Case cases[] = {
        {"no section", {}},
        {"geometry that is not base64", {{"Geometry", "%%% not base64 %%%"}}},
        {"geometry that is no geometry", {{"Geometry", "AAAAAAAAAAAAAAAA"}}},
        {"a geometry cut short", {{"Geometry", otherGeometry.left(24).toStdString()}}},
        {"a splitter state that is no state", {{"testSplitter", "AAAA"}}},
        {"a splitter state cut short", {{"testSplitter", splitterState.left(20).toStdString()}}},
        {"a file that no longer exists",
         {{"File", (library / "gone.syx").string()}, {"Patch", "3"}}},
        {"a file outside the library", {{"File", "/etc/passwd"}, {"Patch", "0"}}},
        {"a patch beyond the file's 64", {{"File", b}, {"Patch", "64"}}},
        {"a patch that is no number", {{"File", b}, {"Patch", "x7"}}},
        {"a negative patch", {{"File", b}, {"Patch", "-2"}}},
        {"a huge patch", {{"File", b}, {"Patch", "99999999999999999999"}}},
        {"a sheet open flag that is no flag", {{"SheetOpen", "yes"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(g_profile.Path());
        UseLibraryAndInstrument();
        for (const auto& [key, value] : c.entries)
            WriteSetting("Window", key, value);

        OpenWithSplitter();
        EXPECT_EQ(window->size(), firstSize);
        EXPECT_EQ(splitter->sizes(), firstSplitter);
        EXPECT_EQ(SelectedFileName(), firstFile);
        EXPECT_EQ(window->Library().SelectedPatch(), firstPatch);
        EXPECT_EQ(Control<QLineEdit>(ids::kFindEdit)->text(), "");
        EXPECT_EQ(window->Sheet().Window(), nullptr);
        // Damaged entries must be ignored quietly: the prompter must have shown no warnings.
        EXPECT_TRUE(prompter.warnings.empty());
        Close();
    }
}

} // namespace
} // namespace tessaloom::test
