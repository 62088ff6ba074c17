#pragma once

// A dialog built from one of the dialog templates. Its OnInitDialog runs once, right before the
// dialog is first shown (by exec(), open() or show()), when every control exists.

#include "base/ui/dialog_builder.h"

#include <QDialog>
#include <QLabel>
#include <QPixmap>

namespace tessaloom::ui {

class TemplateDialog : public QDialog {
public:
    TemplateDialog(int templateId, QWidget* parent);

    void setVisible(bool visible) override;

    template <typename T> T* Control(int id) const { return FindControl<T>(this, id); }
    const DialogUnits& Units() const { return m_units; }
    bool Initialized() const { return m_initialized; }
    // The template's size in pixels: the smallest a resizable dialog can be.
    QSize TemplateSize() const { return m_templateSize; }
    // The smallest window at which control `id` is at least `needed` pixels wide and tall, given
    // how it grows with the window; never smaller than the template.
    QSize SizeForControl(int id, QSize needed) const;

protected:
    virtual bool OnInitDialog() { return true; }
    void resizeEvent(QResizeEvent* event) override;

private:
    DialogUnits m_units;
    QSize m_templateSize;
    std::vector<PlacedControl> m_placed;
    bool m_initialized = false;
};

// Shows a bitmap at its real size in a picture control, which takes the bitmap's size.
void SetPicture(QLabel* picture, const QPixmap& pixmap);

} // namespace tessaloom::ui
