#pragma once

// The "Preview" group of the main window: Preview button 1019, Auto Preview 1018, preview type
// 1017, the range, velocity and tempo track bars with their labels, and the Record button's
// enabling. Owns the preview settings' place in the settings file.

#include "audition/motif_recorder.h"
#include "audition/preview_player.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <array>
#include <functional>

namespace tessaloom::ui {

class PreviewControls : public audition::RecorderView {
public:
    PreviewControls(QDialog* window, audition::MotifRecorder& recorder);

    // Start-up, in the order the window calls them.
    void LoadSettings();
    void AppendCustomMotifItem(int motif);
    void UpdatePreviewControls();
    void SelectPreviewType();
    void ShowAutoPreview();
    void SetSliderRangesAndPositions();
    void SetLabels();

    // Shutdown: all five keys, changed or not.
    void SaveSettings();

    // Refused while a send or receive runs, with a short note in the window.
    void StartPreview();
    void StopPreview();
    // Whether a send or receive runs.
    void SetTransferRunning(std::function<bool()> transferRunning) {
        m_transferRunning = std::move(transferRunning);
    }
    // The window's one player, which the auditions start too.
    audition::PreviewPlayer& Player() { return m_player; }
    // Shutdown: the player is stopped and its thread joined.
    void JoinPreviewPlayers();

    // RecorderView: the Record button's caption; the type box is locked during a recording.
    void SetRecordCaption(const char* caption) override;
    void EnablePreviewType(bool enable) override;

    void OnPreviewSlider(QSlider* slider);
    void OnAutoPreviewClicked();
    void OnPreviewTypeChanged();

private:
    void SetLabel(std::size_t i);

    audition::MotifRecorder& m_recorder;
    audition::PreviewPlayer m_player{g_previewSettings};
    std::function<bool()> m_transferRunning;
    QDialog* m_window;
    QPushButton* m_previewButton;
    QCheckBox* m_autoPreview;
    QComboBox* m_type;
    // Range, velocity, tempo.
    std::array<QSlider*, 3> m_sliders;
    std::array<QLabel*, 3> m_labels;
    QPushButton* m_recordButton;
};

} // namespace tessaloom::ui
