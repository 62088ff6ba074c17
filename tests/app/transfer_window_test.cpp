// Send and Receive from the window, against the in-process instrument.

#include "app_test_support.h"

#include "base/library_paths.h"
#include "base/profile_file.h"
#include "library/transfers.h"
#include "midi/midi_ports.h"
#include "protocol/patch_file_reader.h"

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

namespace tessaloom::test {
namespace {

constexpr int kTransferTimeoutMs = 30000;

class TransferWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        UseLibrary();
        WriteSetting("device", "MidiOut", instrument::kInProcessInstrumentName);
        WriteSetting("device", "MidiIn", instrument::kInProcessInstrumentName);
        WriteSetting("device", "MidiTiming", "8"); // no pauses
    }

    instrument::Jd990Model& Model() { return driver->Instrument().Model(); }

    // Serves the window's events until the transfer has ended, waking for each one as the
    // program's own event loop does (QTest::qWaitFor naps 10 ms between rounds, which would
    // stretch every message's round trip through the window).
    bool WaitForTransfer() {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kTransferTimeoutMs);
        while (window->Transfers().IsRunning()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        }
        QCoreApplication::processEvents();
        // The instrument takes in the last messages on its own thread.
        return driver->Instrument().WaitUntilIdle(std::chrono::seconds(5));
    }

    void Click(int id) { Control<QPushButton>(id)->click(); }

    std::vector<protocol::PatchBody> bodies;
};

TEST_F(TransferWindowTest, SendWritesTheListedFileIntoTheInstrumentAndMakesItTheLastSentFile) {
    for (int i = 0; i < 64; ++i)
        bodies.push_back(MakeBody("SENT " + std::to_string(i), 100 + i));
    WriteBytes(library / "bank.syx", MakeDump(bodies));
    Open();
    const std::string path = (library / "bank.syx").string();
    ASSERT_EQ(Control<QGroupBox>(ids::kFileGroup)->title().toStdString(), path);
    Model().ClearLog();

    Click(ids::kSendButton);
    ASSERT_TRUE(WaitForTransfer());

    EXPECT_TRUE(window->Transfers().LastResult().completed);
    for (int p = 0; p < 64; ++p)
        ASSERT_EQ(Model().InternalPatch(p), bodies[static_cast<std::size_t>(p)]) << "patch " << p;
    // 192 Data Sets and a Program Change selecting patch 11.
    const auto log = Model().Log();
    ASSERT_EQ(log.size(), 193u);
    EXPECT_EQ(log.back().bytes, (protocol::Bytes{0xC0, 0x00}));
    // The end steps reach the window through its event queue.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Control<QLabel>(ids::kLastFileLabel)->text().toStdString() == path; }));
    EXPECT_EQ(g_lastSentFile, path);
    EXPECT_EQ(g_profile.GetString("config", "DerPath", ""), path);
    EXPECT_EQ(Control<QListWidget>(ids::kPatchList)->currentRow(), 0);
    EXPECT_EQ(Control<QProgressBar>(ids::kProgress)->value(), 0);
    EXPECT_TRUE(prompter.warnings.empty());
}

TEST_F(TransferWindowTest, DoubleClickOnAFileSendsItLikeTheSendButton) {
    WriteBytes(library / "one.syx", MakeDump({MakeBody("DOUBLE CLICKED", 7)}));
    Open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto* files = Control<QListWidget>(ids::kFileList);
    const QRect item = files->visualItemRect(files->item(0));
    QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, item.center());
    QTest::mouseDClick(files->viewport(), Qt::LeftButton, {}, item.center());
    ASSERT_TRUE(window->Transfers().IsRunning() || window->Transfers().LastResult().completed);
    ASSERT_TRUE(WaitForTransfer());
    EXPECT_EQ(Model().InternalPatch(0), MakeBody("DOUBLE CLICKED", 7));
}

TEST_F(TransferWindowTest, ReceiveWritesTheInstrumentsPatchesIntoANewFileThatTheLibraryLists) {
    WriteBytes(library / "aaa.syx", MakeDump({MakeBody("FIRST FILE", 1)}));
    Model().FillRandomMemory(98);
    Open();
    const std::string path = (library / "received.syx").string();
    prompter.answers.push_back(path);

    Click(ids::kReceiveButton);
    // The file is the instrument's from the moment it is chosen.
    EXPECT_EQ(g_lastSentFile, path);
    EXPECT_EQ(Control<QLabel>(ids::kLastFileLabel)->text().toStdString(), path);
    ASSERT_TRUE(WaitForTransfer());

    EXPECT_TRUE(window->Transfers().LastResult().completed);
    const protocol::Bytes file = ReadBytes(path);
    ASSERT_EQ(file.size(), protocol::kDumpFileSize);
    for (int p = 0; p < 64; ++p) {
        protocol::PatchBody body{};
        protocol::ReadPatchBody(body, path, p);
        ASSERT_EQ(body, Model().InternalPatch(p)) << "patch " << p;
    }
    // The library view lists the new file, selected, with its 64 patches.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto* files = Control<QListWidget>(ids::kFileList);
        return files->currentItem() && files->currentItem()->text() == "received.syx";
    }));
    EXPECT_EQ(Control<QListWidget>(ids::kPatchList)->count(), 64);
    EXPECT_FALSE(g_midiIn.IsOpen());
    EXPECT_TRUE(prompter.warnings.empty());
}

TEST_F(TransferWindowTest, CancelledReceiveChangesNothing) {
    Open();
    Click(ids::kReceiveButton);
    EXPECT_FALSE(window->Transfers().IsRunning());
    EXPECT_EQ(g_lastSentFile, "");
    EXPECT_TRUE(Items(ids::kFileList).empty());
}

TEST_F(TransferWindowTest, SecondCommandDuringATransferIsRefusedAndQuittingStopsIt) {
    WriteSetting("device", "MidiTiming", "0"); // 240 ms after every part: a long receive
    Open();
    const std::string path = (library / "slow.syx").string();
    prompter.answers.push_back(path);
    Click(ids::kReceiveButton);
    ASSERT_TRUE(window->Transfers().IsRunning());

    Click(ids::kSendButton);
    Click(ids::kReceiveButton);
    EXPECT_EQ(prompter.warnings, (std::vector<std::string>(2, library::kTransferRunningText)));

    // Let a few parts arrive, then quit in the middle of the receive.
    QTest::qWait(600);
    const auto started = std::chrono::steady_clock::now();
    window->close();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(window->Transfers().IsRunning());
    EXPECT_FALSE(g_midiIn.IsOpen());
    EXPECT_FALSE(g_midiOut.IsOpen());

    // Whatever arrived is there in whole parts.
    const protocol::Bytes file = ReadBytes(path);
    std::size_t at = 0;
    int part = 0;
    while (at < file.size()) {
        const std::size_t length =
            protocol::kParts[static_cast<std::size_t>(part % 3)].messageLength;
        ASSERT_LE(at + length, file.size());
        EXPECT_EQ(file[at], 0xF0);
        EXPECT_EQ(file[at + length - 1], 0xF7);
        at += length;
        ++part;
    }
    EXPECT_GT(part, 0);
    EXPECT_LT(part, 192);
}

} // namespace
} // namespace tessaloom::test
