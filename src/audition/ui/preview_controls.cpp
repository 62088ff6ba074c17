/*
 * Drives the main window's preview group. The kSliders table ties each track bar to its setting,
 * key and label, so the loops that set up, enable, save and react to the range, velocity and tempo
 * bars treat all three alike. The start-up calls copy the loaded settings into the controls with
 * their signals blocked. The change handlers write the settings back, and start a preview when
 * Auto Preview is on. A preview start is refused while a send or receive runs.
 */
#include "audition/ui/preview_controls.h"

#include "audition/preview_settings.h"
#include "audition/ui/patch_list_audition.h"
#include "base/control_ids.h"
#include "base/settings_keys.h"
#include "base/ui/browsing_note.h"
#include "base/ui/dialog_builder.h"

#include <QSignalBlocker>

namespace tessaloom::ui {

namespace {

struct SliderSetting {
    int sliderId;
    std::atomic<int>* value;
    const settings::IntKey& key; // its key, default and range
    int labelId;
    const char* labelFormat;
};

// One row per track bar: where its value lives, its key, its range and its label.
const SliderSetting kSliders[] = {
    {ids::kRangeSlider, &g_previewSettings.range, settings::kPreviewRange, ids::kRangeLabel,
     "R&ange (%d)"},
    {ids::kVelocitySlider, &g_previewSettings.velocity, settings::kPreviewVelocity,
     ids::kVelocityLabel, "V&elocity (%d)"},
    {ids::kTempoSlider, &g_previewSettings.tempo, settings::kPreviewTempo, ids::kTempoLabel,
     "Temp&o (%d)"},
};

} // namespace

PreviewControls::PreviewControls(QDialog* window, audition::MotifRecorder& recorder)
    : m_recorder(recorder), m_window(window),
      m_previewButton(FindControl<QPushButton>(window, ids::kPreviewButton)),
      m_autoPreview(FindControl<QCheckBox>(window, ids::kAutoPreview)),
      m_type(FindControl<QComboBox>(window, ids::kPreviewType)),
      m_recordButton(FindControl<QPushButton>(window, ids::kRecordButton)) {
    // m_sliders and m_labels follow kSliders index for index, which is how SetLabel and
    // OnPreviewSlider find a row's setting.
    for (std::size_t i = 0; i < std::size(kSliders); ++i) {
        m_sliders[i] = FindControl<QSlider>(window, kSliders[i].sliderId);
        m_labels[i] = FindControl<QLabel>(window, kSliders[i].labelId);
    }
}

void PreviewControls::LoadSettings() {
    LoadPreviewSettings();
}

void PreviewControls::AppendCustomMotifItem(int motif) {
    // Adding an item can change the box's current index; blocking its signals keeps that from
    // reaching the type-change handler and overwriting the loaded type.
    const QSignalBlocker blocker(m_type);
    m_type->addItem(QStringLiteral("Custom %1").arg(motif + 1));
}

void PreviewControls::UpdatePreviewControls() {
    // Any type change ends a recording under way.
    if (m_recorder.IsRecording())
        m_recorder.StopRecording();
    // The raw type is used, not TypeInUse. For example, 5 (custom motif 4) enables Record and
    // disables the bars; a negative value counts as one of the first two types.
    const int type = g_previewSettings.type;
    m_recordButton->setEnabled(type > 1);
    for (std::size_t i = 0; i < std::size(kSliders); ++i) {
        m_labels[i]->setEnabled(type <= 1);
        m_sliders[i]->setEnabled(type <= 1);
    }
}

void PreviewControls::SelectPreviewType() {
    const QSignalBlocker blocker(m_type);
    const int type = g_previewSettings.type;
    // A type outside the list (a hand-edited settings file) leaves the box without a selection.
    m_type->setCurrentIndex(type >= 0 && type < m_type->count() ? type : -1);
}

void PreviewControls::ShowAutoPreview() {
    const QSignalBlocker blocker(m_autoPreview);
    m_autoPreview->setChecked(g_previewSettings.autoPreview != 0);
}

void PreviewControls::SetSliderRangesAndPositions() {
    for (std::size_t i = 0; i < std::size(kSliders); ++i) {
        const QSignalBlocker blocker(m_sliders[i]);
        m_sliders[i]->setRange(kSliders[i].key.minimum, kSliders[i].key.maximum);
        // The track bar shows the nearest end for a value outside its range; the value itself
        // stays as read.
        m_sliders[i]->setValue(kSliders[i].value->load());
    }
}

void PreviewControls::SetLabel(std::size_t i) {
    // Shows the stored value, which can lie outside the bar's range when the settings file held
    // one.
    m_labels[i]->setText(QString::asprintf(kSliders[i].labelFormat, kSliders[i].value->load()));
}

void PreviewControls::SetLabels() {
    for (std::size_t i = 0; i < std::size(kSliders); ++i)
        SetLabel(i);
}

void PreviewControls::SaveSettings() {
    for (const SliderSetting& s : kSliders)
        settings::Write(s.key, s.value->load());
    settings::Write(settings::kPreviewType, g_previewSettings.type);
    settings::Write(settings::kAutoPreview, g_previewSettings.autoPreview);
}

void PreviewControls::StartPreview() {
    // The same refusal as the auditions', with the same note.
    if (m_transferRunning && m_transferRunning()) {
        ShowBrowsingNote(m_window, QString::fromLatin1(kBusyWithTransferNote));
        return;
    }
    ClearBrowsingNote(m_window);
    m_player.Start();
}

void PreviewControls::StopPreview() {
    m_player.Stop();
}

void PreviewControls::JoinPreviewPlayers() {
    m_player.Join();
}

void PreviewControls::SetRecordCaption(const char* caption) {
    m_recordButton->setText(QString::fromLatin1(caption));
}

void PreviewControls::EnablePreviewType(bool enable) {
    m_type->setEnabled(enable);
}

void PreviewControls::OnPreviewSlider(QSlider* slider) {
    for (std::size_t i = 0; i < std::size(kSliders); ++i) {
        // Each bar appears once in the table, so at most one row matches; a slider not in the
        // table changes nothing.
        if (m_sliders[i] == slider) {
            kSliders[i].value->store(slider->value());
            SetLabel(i);
        }
    }
}

void PreviewControls::OnAutoPreviewClicked() {
    g_previewSettings.autoPreview = m_autoPreview->isChecked() ? 1 : 0;
    if (g_previewSettings.autoPreview)
        StartPreview();
}

void PreviewControls::OnPreviewTypeChanged() {
    // With no selection, currentIndex is -1 and is stored as it is; a player brings it into range
    // when it reads it.
    g_previewSettings.type = m_type->currentIndex();
    UpdatePreviewControls();
    // Start stops the preview that plays, so the new type replaces it at once.
    if (g_previewSettings.autoPreview)
        StartPreview();
}

} // namespace tessaloom::ui
