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
    // How the controls follow the window's size: by the template's growth shares, or by layouts
    // that the window itself puts them into (the template then gives only the controls, their
    // order and their sizes at the template's size).
    enum class Placement { Template, Layouts };

    TemplateDialog(int templateId, QWidget* parent, Placement placement = Placement::Template);

    void setVisible(bool visible) override;

    template <typename T> T* Control(int id) const { return FindControl<T>(this, id); }
    const DialogUnits& Units() const { return m_units; }
    bool Initialized() const { return m_initialized; }
    // The template's size in pixels: the smallest a resizable dialog placed by its template can
    // be.
    QSize TemplateSize() const { return m_templateSize; }
    // The size control `id` has at the template's size; empty when there is no such control.
    QSize TemplateSizeOfControl(int id) const;

protected:
    virtual bool OnInitDialog() { return true; }
    void resizeEvent(QResizeEvent* event) override;
    // The template's tab order again, for after the controls moved into the window's layouts.
    void RestoreTabOrder();

private:
    Placement m_placement;
    DialogUnits m_units;
    QSize m_templateSize;
    std::vector<PlacedControl> m_placed;
    bool m_initialized = false;
};

// Shows a bitmap at its real size in a picture control, which takes the bitmap's size.
void SetPicture(QLabel* picture, const QPixmap& pixmap);

} // namespace tessaloom::ui
