#pragma once

// The MIDI settings dialog (dialog 130): input and output device, channel, device ID, timing (with
// the pause it gives after each message beside it) and whether a send asks first. OK stores the
// choices in the MIDI globals and the device section of the settings file, in one write; Cancel,
// Escape and the close box store nothing. A control the user left as it opened keeps the stored
// value, even one the control cannot show (a timing of 8 from the file, a device that is not
// plugged in, a name the list shows longer).

#include "base/ui/template_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

namespace tessaloom::ui {

// Shown when OK is pressed with a device ID the instrument cannot have.
inline constexpr const char* kDeviceIdRangeText =
    "The device ID must be a number from 1 to 128 (17 is the JD-990's factory setting).";
// "180 ms": the pause after each message at `timing`, for the label beside the slider.
QString TimingPauseText(int timing);

// Shown when OK is pressed without a channel.
inline constexpr const char* kChannelMissingText = "Choose a MIDI channel from 1 to 16.";

class CMidiSettingsDlg : public TemplateDialog {
public:
    explicit CMidiSettingsDlg(QWidget* parent);

    // OnOK: refuses an ID outside 1..128 or a missing channel with a message and stays open;
    // otherwise stores everything and closes with OK.
    void accept() override;

protected:
    bool OnInitDialog() override;

private:
    // The pause after each message at the timing the slider shows: the stored timing while the
    // slider stands where it opened (a timing of 7 or 8 from the file, which the slider cannot
    // show, is the one that stays in use).
    void ShowTimingPause();

    QLineEdit* m_deviceIdEdit;
    QComboBox* m_outDevices;
    QComboBox* m_inDevices;
    QComboBox* m_channels;
    QSlider* m_timingSlider;
    QLabel* m_timingPause;
    QCheckBox* m_askBeforeSend;
    // What each control showed when the dialog opened.
    int m_shownOut = -1;
    int m_shownIn = -1;
    int m_shownChannel = -1;
    QString m_shownDeviceId;
    int m_shownTiming = 0;
    int m_storedTiming = 0;
    bool m_shownAsk = true;
};

// Selects the first entry that begins with `prefix`, letters compared without regard to case, as
// a combo box's prefix search does; entry 0 when none does.
void SelectByPrefix(QComboBox* combo, const std::string& prefix);

} // namespace tessaloom::ui
