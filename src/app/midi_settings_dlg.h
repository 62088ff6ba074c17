#pragma once

// The MIDI settings dialog (dialog 130): input and output device, channel, device ID and timing.
// OK stores the choices in the MIDI globals and the device section of the settings file, in one
// write; Cancel, Escape and the close box store nothing. A control the user left as it opened
// keeps the stored value, even one the control cannot show (a timing of 8 from the file, a device
// that is not plugged in, a name the list shows longer).

#include "base/ui/template_dialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSlider>

namespace tessaloom::ui {

// Shown when OK is pressed with a device ID the instrument cannot have.
inline constexpr const char* kDeviceIdRangeText =
    "The device ID must be a number from 1 to 128 (17 is the JD-990's factory setting).";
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
    QLineEdit* m_deviceIdEdit;
    QComboBox* m_outDevices;
    QComboBox* m_inDevices;
    QComboBox* m_channels;
    QSlider* m_timingSlider;
    // What each control showed when the dialog opened.
    int m_shownOut = -1;
    int m_shownIn = -1;
    int m_shownChannel = -1;
    QString m_shownDeviceId;
    int m_shownTiming = 0;
};

// Selects the first entry that begins with `prefix`, letters compared without regard to case, as
// a combo box's prefix search does; entry 0 when none does.
void SelectByPrefix(QComboBox* combo, const std::string& prefix);

} // namespace tessaloom::ui
