/*
 * Runs the MIDI settings dialog built from its template. The constructor binds the controls by id.
 * OnInitDialog fills the device lists from the MIDI driver, selects the stored devices, channel,
 * ID and timing, and records what each control then shows. ShowTimingPause keeps the pause label
 * in step with the slider. accept refuses a missing channel or an out-of-range ID. Otherwise it
 * copies only the controls that differ from their recorded state into the MIDI globals and hands
 * those entries to settings::Write in a single call.
 */
#include "app/midi_settings_dlg.h"

#include "base/control_ids.h"
#include "base/midi_settings.h"
#include "base/profile_file.h"
#include "base/prompter.h"
#include "base/settings_keys.h"
#include "library/dump_files.h"
#include "midi/midi_ports.h"

#include <QPushButton>

namespace tessaloom::ui {

namespace {

// The slider's range. A stored timing above 6 is clamped by the slider when it is shown, but it
// stays in use unless the slider is moved.
constexpr int kTimingMinimum = 0;
constexpr int kTimingMaximum = 6;
constexpr int kChannelCount = 16;
constexpr int kDeviceIdMinimum = 1;
constexpr int kDeviceIdMaximum = 128;

// Entry 0 is always the no-port name, so index 0 means no device, and SelectByPrefix falls back to
// it when nothing matches.
void FillDevices(QComboBox* combo, const std::vector<std::string>& names) {
    combo->addItem(QString::fromLatin1(kNoPortName));
    for (const std::string& name : names)
        combo->addItem(QString::fromStdString(name));
}

} // namespace

QString TimingPauseText(int timing) {
    return QStringLiteral("%1 ms").arg(SysexDelayForTiming(timing));
}

// A stored name may be only the start of the listed name, and the first entry that begins with it
// wins. Case is ignored, so a stored "usb midi" selects "USB MIDI Interface".
void SelectByPrefix(QComboBox* combo, const std::string& prefix) {
    for (int i = 0; i < combo->count(); ++i) {
        if (library::StartsWithIgnoringCase(combo->itemText(i).toStdString(), prefix)) {
            combo->setCurrentIndex(i);
            return;
        }
    }
    combo->setCurrentIndex(0);
}

CMidiSettingsDlg::CMidiSettingsDlg(QWidget* parent)
    : TemplateDialog(ids::kMidiSettingsDialog, parent),
      m_deviceIdEdit(Control<QLineEdit>(ids::kDeviceIdEdit)),
      m_outDevices(Control<QComboBox>(ids::kMidiOutList)),
      m_inDevices(Control<QComboBox>(ids::kMidiInList)),
      m_channels(Control<QComboBox>(ids::kChannelList)),
      m_timingSlider(Control<QSlider>(ids::kTimingSlider)),
      m_timingPause(Control<QLabel>(ids::kTimingPauseLabel)),
      m_askBeforeSend(Control<QCheckBox>(ids::kAskBeforeSendCheck)) {
    // OK goes to the overridden accept, which may refuse and keep the dialog open; Cancel goes
    // straight to reject, which stores nothing.
    connect(Control<QPushButton>(ids::kOk), &QPushButton::clicked, this, &CMidiSettingsDlg::accept);
    connect(Control<QPushButton>(ids::kCancel), &QPushButton::clicked, this, &QDialog::reject);
    // Connected before OnInitDialog runs, so setting the stored timing there already fires this
    // once when it moves the slider.
    connect(m_timingSlider, &QSlider::valueChanged, this, &CMidiSettingsDlg::ShowTimingPause);
}

void CMidiSettingsDlg::ShowTimingPause() {
    const int value = m_timingSlider->value();
    // The stored value replaces the slider's own only at the opening position. For example, a
    // stored 8 opens the slider clamped at 6, and the label shows the pause for 8; moving to 5
    // shows 5's pause, and coming back to 6 shows 8's pause again.
    m_timingPause->setText(TimingPauseText(value == m_shownTiming ? m_storedTiming : value));
}

bool CMidiSettingsDlg::OnInitDialog() {
    // Without a driver, each list holds only the no-port entry.
    FillDevices(m_inDevices,
                g_midiDriver ? g_midiDriver->InputNames() : std::vector<std::string>{});
    SelectByPrefix(m_inDevices, g_midiInName);
    FillDevices(m_outDevices,
                g_midiDriver ? g_midiDriver->OutputNames() : std::vector<std::string>{});
    SelectByPrefix(m_outDevices, g_midiOutName);

    for (int channel = 1; channel <= kChannelCount; ++channel)
        m_channels->addItem(QString::number(channel));
    const int channel = g_midiChannel;
    // A stored channel outside 1..16 leaves the list without a selection.
    m_channels->setCurrentIndex(channel >= 1 && channel <= kChannelCount ? channel - 1 : -1);

    // The ID is kept as text so that accept can tell whether the user touched the box by comparing
    // text.
    const QString deviceId = QString::number(g_deviceId.load());
    m_storedTiming = g_midiTiming;
    m_timingSlider->setRange(kTimingMinimum, kTimingMaximum);
    // QSlider clamps the value into 0..6, so the slider can show a different value than
    // m_storedTiming.
    m_timingSlider->setValue(m_storedTiming);
    m_deviceIdEdit->setText(deviceId);
    // The box says the opposite of the stored "Do not ask again".
    m_shownAsk = settings::ReadClamped(settings::kDontAskBeforeSend) == 0;
    m_askBeforeSend->setChecked(m_shownAsk);

    // Recorded after the selections above, so the baseline is what the user actually sees, e.g.
    // the longer listed name or the no-port entry, not the stored string.
    m_shownOut = m_outDevices->currentIndex();
    m_shownIn = m_inDevices->currentIndex();
    m_shownChannel = m_channels->currentIndex();
    m_shownDeviceId = deviceId;
    m_shownTiming = m_timingSlider->value();
    // The valueChanged fired by setValue ran while m_shownTiming still held its old value, so the
    // label is set again here against the recorded position.
    ShowTimingPause();
    return true;
}

void CMidiSettingsDlg::accept() {
    // The device byte of every message is the ID minus one and must be a 7-bit value; a channel
    // of 0 would make no valid status byte. Such values are refused before anything is stored.
    if (m_channels->currentIndex() < 0) {
        // With no prompter the refusal is silent, but the dialog still stays open.
        if (g_prompter)
            g_prompter->ShowWarning(kChannelMissingText);
        return;
    }
    // The number parsed here is both the one range-checked and the one stored.
    const int deviceId = LeadingInteger(m_deviceIdEdit->text().toStdString());
    if (deviceId < kDeviceIdMinimum || deviceId > kDeviceIdMaximum) {
        if (g_prompter)
            g_prompter->ShowWarning(kDeviceIdRangeText);
        return;
    }

    // Only what the user changed is stored; every other key keeps its value, in memory and in
    // the file.
    std::vector<ProfileEntry> changed;
    // An index of -1, no selection, is never stored; an unchanged index keeps the stored name,
    // even one that is only a prefix of the listed text.
    if (m_outDevices->currentIndex() >= 0 && m_outDevices->currentIndex() != m_shownOut) {
        g_midiOutName = m_outDevices->currentText().toStdString();
        changed.push_back(settings::Entry(settings::kMidiOut, g_midiOutName));
    }
    if (m_inDevices->currentIndex() >= 0 && m_inDevices->currentIndex() != m_shownIn) {
        g_midiInName = m_inDevices->currentText().toStdString();
        changed.push_back(settings::Entry(settings::kMidiIn, g_midiInName));
    }
    // The list holds channels 1 to 16 at indexes 0 to 15, so index 9 stores channel 10.
    if (m_channels->currentIndex() != m_shownChannel) {
        g_midiChannel = m_channels->currentIndex() + 1;
        changed.push_back(settings::Entry(settings::kMidiChannel, g_midiChannel));
    }
    // The texts are compared, not the numbers: retyping "17" as "017" counts as a change and
    // stores 17, while leaving the box as it opened rewrites nothing.
    if (m_deviceIdEdit->text() != m_shownDeviceId) {
        g_deviceId = deviceId;
        changed.push_back(settings::Entry(settings::kMidiId, g_deviceId));
    }
    // A slider left at its opening position keeps the stored timing, e.g. a stored 8 stays 8
    // although the slider showed 6.
    if (m_timingSlider->value() != m_shownTiming) {
        g_midiTiming = m_timingSlider->value();
        changed.push_back(settings::Entry(settings::kMidiTiming, g_midiTiming));
    }
    // The stored key means "do not ask", so a checked box writes 0 and a cleared one writes 1.
    if (m_askBeforeSend->isChecked() != m_shownAsk)
        changed.push_back(
            settings::Entry(settings::kDontAskBeforeSend, m_askBeforeSend->isChecked() ? 0 : 1));
    // Reached only after both checks pass, so a refused OK changes neither the globals nor the
    // file.
    settings::Write(changed);
    QDialog::accept();
}

} // namespace tessaloom::ui
