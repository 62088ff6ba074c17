/*
 * Provides the shared pieces of the window tests. CountingDriver stands in for the system's MIDI
 * driver: it lists the in-process instrument's names plus extra names and opens the instrument
 * whatever index is asked. It also wraps each output so that resets are counted. WindowTest
 * installs the scripted prompter and this driver before the application prepares, and releases
 * them after the window. Free helpers wait for modal dialogs, double-click rows the way a user
 * does, and read lists and the settings file back.
 */
#include "app_test_support.h"

#include "library/ui/patch_search.h"

#include "app/librarian_app.h"
#include "base/profile_file.h"
#include "midi/midi_ports.h"

#include <QListWidget>
#include <QTest>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

namespace tessaloom::test {

namespace {

// Forwards every call to the wrapped port and counts only Reset. The counter is held by reference
// to the driver's field, so the driver must outlive every port it opened.
class CountingOutPort : public midi::MidiOutPort {
public:
    CountingOutPort(std::shared_ptr<midi::MidiOutPort> port, int& resets)
        : m_port(std::move(port)), m_resets(resets) {}
    void Reset() override {
        ++m_resets;
        m_port->Reset();
    }
    midi::MidiStatus SendShort(std::uint32_t packed) override { return m_port->SendShort(packed); }
    midi::MidiStatus SendLong(std::span<const std::uint8_t> message,
                              midi::DoneTicket ticket) override {
        return m_port->SendLong(message, ticket);
    }

private:
    std::shared_ptr<midi::MidiOutPort> m_port;
    int& m_resets;
};

} // namespace

CountingDriver::CountingDriver(std::vector<std::string> extraNames)
    : m_extraNames(std::move(extraNames)) {}

// Copies under the lock because SetExtraNames may run on another thread while the window lists
// devices.
std::vector<std::string> CountingDriver::ExtraNames() {
    std::lock_guard lock(m_mutex);
    return m_extraNames;
}

void CountingDriver::SetExtraNames(std::vector<std::string> names) {
    std::lock_guard lock(m_mutex);
    m_extraNames = std::move(names);
}

// The instrument's own names come first and the extra names follow, so an extra name's index is
// always past the instrument's names.
std::vector<std::string> CountingDriver::OutputNames() {
    auto names = m_instrument.OutputNames();
    const auto extra = ExtraNames();
    names.insert(names.end(), extra.begin(), extra.end());
    return names;
}

std::vector<std::string> CountingDriver::InputNames() {
    auto names = m_instrument.InputNames();
    const auto extra = ExtraNames();
    names.insert(names.end(), extra.begin(), extra.end());
    return names;
}

void CountingDriver::SetDeviceNotice(std::function<void()> notice) {
    std::lock_guard lock(m_mutex);
    m_notice = std::move(notice);
}

bool CountingDriver::HasDeviceNotice() {
    std::lock_guard lock(m_mutex);
    return static_cast<bool>(m_notice);
}

// The notice runs on a new thread that is joined, so the call returns only after the notice has
// run. The lock is held during the notice, so the notice must not call this driver's locked
// members.
void CountingDriver::NotifyFromAnotherThread() {
    std::thread([this] {
        std::lock_guard lock(m_mutex);
        if (m_notice)
            m_notice();
    }).join();
}

// The requested index is counted and recorded, but device 0 of the instrument is always opened, so
// any listed name reaches the instrument. Only a port that actually opened is wrapped for
// counting.
midi::OpenResult<midi::MidiOutPort> CountingDriver::OpenOutput(std::size_t index,
                                                               midi::MidiListener* listener) {
    ++outputOpens;
    openedOutputIndexes.push_back(index);
    auto result = m_instrument.OpenOutput(0, listener);
    if (result.port)
        result.port = std::make_shared<CountingOutPort>(result.port, outputResets);
    return result;
}

midi::OpenResult<midi::MidiInPort> CountingDriver::OpenInput(std::size_t,
                                                             midi::MidiListener* listener) {
    return m_instrument.OpenInput(0, listener);
}

std::vector<protocol::Bytes> WindowTest::MessagesBeforeFirstNote() {
    // Any Note On matches, because the status byte's low nibble (the channel) is masked off; for
    // example, 0x93 & 0xF0 gives 0x90.
    const auto isNoteOn = [](const auto& m) {
        return !m.bytes.empty() && (m.bytes[0] & 0xF0) == 0x90;
    };
    // qWaitFor polls while serving events, up to its default timeout.
    const bool played = QTest::qWaitFor([&] {
        const auto log = Model().Log();
        return std::any_of(log.begin(), log.end(), isNoteOn);
    });
    EXPECT_TRUE(played) << "the preview played no note";
    window->Preview().StopPreview();
    // The log is read again after the stop, and only the messages before the first Note On are
    // kept. If no note ever arrived, the whole log is returned.
    const auto log = Model().Log();
    std::vector<protocol::Bytes> before;
    for (auto it = log.begin(); it != std::find_if(log.begin(), log.end(), isNoteOn); ++it)
        before.push_back(it->bytes);
    return before;
}

// The timer has no parent. It polls every 10 ms until a visible modal widget exists, then stops
// before the action runs, so a dialog the action opens does not trigger it again. deleteLater
// frees it afterwards.
void OnNextModalDialog(std::function<void(QWidget*)> action) {
    // Polls until the modal dialog is up: exec() shows it, then runs its own event loop.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        action(modal);
    });
    timer->start();
}

void DoubleClickRow(QListWidget* list, int row) {
    // ASSERT macros return from this void helper on failure, so no click is sent to a window that
    // is not shown or to a missing row.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
    QListWidgetItem* item = list->item(row);
    ASSERT_NE(item, nullptr) << "no row " << row;
    list->scrollToItem(item);
    const QPoint at = list->visualItemRect(item).center();
    // The single click selects the row first, so the double-click acts on a selected item as a
    // user's would.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

void DoubleClickRow(QTreeWidget* view, int row) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    QTreeWidgetItem* item = view->topLevelItem(row);
    ASSERT_NE(item, nullptr) << "no row " << row;
    view->scrollToItem(item);
    const QPoint at = view->visualItemRect(item).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
}

void WindowTest::SetUp() {
    // Installed first, so that the application object keeps them.
    g_prompter = &prompter;
    InstallDriver();
    // The application object is local: only what Prepare leaves behind in the globals and settings
    // outlasts it.
    ui::CLibrarianApp app(programDir.Path());
    app.Prepare();
}

void WindowTest::TearDown() {
    // The window goes first, while the ports, driver and prompter it may still call are alive. The
    // prompter is cleared last.
    window.reset();
    CloseMidiPorts();
    g_midiDriver.reset();
    driver.reset();
    g_prompter = nullptr;
}

void WindowTest::InstallDriver(std::vector<std::string> extraNames) {
    // The fixture and g_midiDriver share one driver, so the test can read its counters after the
    // window has used it.
    driver = std::make_shared<CountingDriver>(std::move(extraNames));
    g_midiDriver = driver;
}

void WindowTest::WriteSetting(const std::string& section, const std::string& key,
                              const std::string& value) {
    g_profile.WriteString(section, key, value);
}

std::string WindowTest::ReadSettingsFile() const {
    std::ifstream in(programDir / "tessaloom.ini");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WindowTest::UseLibrary() {
    WriteSetting("device", "PathDef", library.Path().string());
}

void WindowTest::UseLibraryAndInstrument() {
    UseLibrary();
    WriteSetting("device", "MidiOut", instrument::kInProcessInstrumentName);
    WriteSetting("device", "MidiIn", instrument::kInProcessInstrumentName);
    WriteSetting("device", "MidiTiming", "8");
}

ui::CLibrarianDlg& WindowTest::Open() {
    window = std::make_unique<ui::CLibrarianDlg>();
    window->show();
    return *window;
}

// A list view with columns is tried first; otherwise the control is read as a plain list box.
std::vector<std::string> WindowTest::Items(int listId) const {
    std::vector<std::string> items;
    if (auto* view = Control<QTreeWidget>(listId)) {
        for (int i = 0; i < view->topLevelItemCount(); ++i) {
            QStringList columns;
            // The Find results' Tags column is read on its own by the tests of tags.
            const int shown =
                listId == ids::kFindResults ? library::kFindTagsColumn : view->columnCount();
            for (int c = 0; c < shown; ++c)
                columns.append(view->topLevelItem(i)->text(c));
            items.push_back(columns.join(QLatin1Char('\t')).toStdString());
        }
        return items;
    }
    auto* list = Control<QListWidget>(listId);
    for (int i = 0; i < list->count(); ++i)
        items.push_back(list->item(i)->text().toStdString());
    return items;
}

} // namespace tessaloom::test
