/*
 * Draws the program's pictures with QPainter instead of loading image files: the icon at three
 * sizes, the main window's logo and the About box picture. All three are built on DrawWave, whose
 * interleaved sine threads in one box make the shared motif. The logo takes its colours from the
 * palette it is given, so it follows the system theme. The icon and the About picture use fixed
 * colours.
 */
#include "app/artwork.h"

#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tessaloom::ui {

namespace {

// Three threads woven across a wave: the loom of the name, the sound of the instrument.
void DrawWave(QPainter& p, const QRectF& box, const QColor& color, qreal width, qreal phase) {
    // One full sine period across the box, as 49 points (i runs 0 to 48 inclusive), swinging half
    // the box height about its centre. For the logo's 20 pixel box the points are about 0.42 px
    // apart.
    QPainterPath path;
    const int steps = 48;
    for (int i = 0; i <= steps; ++i) {
        const qreal x = box.left() + box.width() * i / steps;
        const qreal y =
            box.center().y() + box.height() / 2 * std::sin(phase + 2 * 3.14159265 * i / steps);
        if (i == 0)
            path.moveTo(x, y);
        else
            path.lineTo(x, y);
    }
    // Round caps and joins soften the thick ends. No brush, since a filled open path would be
    // closed and shaded.
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

} // namespace

QPixmap DrawProgramIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Pen and inset are both s/32, so the rounded body spans s/32 to s - s/32. For size 32 that is
    // 1 to 31, with corner radius about 5.3.
    const qreal s = size;
    p.setPen(QPen(QColor(20, 30, 60), s / 32));
    p.setBrush(QColor(40, 70, 140));
    p.drawRoundedRect(QRectF(s / 32, s / 32, s - s / 16, s - s / 16), s / 6, s / 6);
    const QRectF waveBox(s * 0.15, s * 0.3, s * 0.7, s * 0.4);
    // Phases 2.1 and 4.2 put the threads about a third of a period (2π/3 ≈ 2.09) apart.
    DrawWave(p, waveBox, QColor(250, 200, 60), s / 12, 0);
    DrawWave(p, waveBox, QColor(240, 240, 240), s / 16, 2.1);
    // At 16 pixels only two threads are drawn; their widths are already about 1.3 and 1 px.
    if (size >= 24)
        DrawWave(p, waveBox, QColor(120, 200, 240), s / 20, 4.2);
    return pixmap;
}

QIcon ProgramIcon() {
    QIcon icon;
    // QIcon picks the nearest of these sizes when asked for another.
    icon.addPixmap(DrawProgramIcon(16));
    icon.addPixmap(DrawProgramIcon(32));
    icon.addPixmap(DrawProgramIcon(64));
    return icon;
}

QPixmap DrawLogoBitmap(const QPalette& palette) {
    QPixmap pixmap(102, 33);
    pixmap.fill(palette.color(QPalette::Button));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Light top and left edges with dark bottom and right edges make a raised bevel across the 102
    // x 33 frame.
    p.setPen(palette.color(QPalette::Light));
    p.drawLine(0, 0, 101, 0);
    p.drawLine(0, 0, 0, 32);
    p.setPen(palette.color(QPalette::Dark));
    p.drawLine(1, 32, 101, 32);
    p.drawLine(101, 1, 101, 32);
    DrawWave(p, QRectF(6, 8, 20, 16), palette.color(QPalette::Dark), 2, 0);
    DrawWave(p, QRectF(6, 8, 20, 16), palette.color(QPalette::ButtonText), 1.5, 2.1);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setBold(true);
    // The largest size at which the name fits beside the wave, whatever font stands in.
    const QString name = QStringLiteral("Tessaloom");
    // If no size from 15 down fits 68 px, the loop ends with 8 set, so the smallest size is used.
    for (int size = 15; size >= 8; --size) {
        font.setPixelSize(size);
        if (QFontMetrics(font).horizontalAdvance(name) <= 68)
            break;
    }
    p.setFont(font);
    p.setPen(palette.color(QPalette::Light));
    // A light copy one pixel right and down under the text gives an engraved look.
    p.drawText(QRect(31, 5, 70, 22), Qt::AlignLeft | Qt::AlignVCenter, name);
    p.setPen(palette.color(QPalette::ButtonText));
    p.drawText(QRect(30, 4, 70, 22), Qt::AlignLeft | Qt::AlignVCenter, name);
    return pixmap;
}

QPixmap DrawAboutPicture() {
    QPixmap pixmap(320, 166);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 166);
    sky.setColorAt(0, QColor(30, 40, 80));
    sky.setColorAt(1, QColor(10, 12, 24));
    // The gradient covers the whole pixmap, so the unfilled pixmap never shows.
    p.fillRect(pixmap.rect(), sky);

    // A one-unit rack module: dark panel, display, two rows of knobs.
    const QRectF panel(16, 46, 288, 74);
    p.setPen(QPen(QColor(90, 90, 100), 2));
    p.setBrush(QColor(44, 44, 50));
    p.drawRoundedRect(panel, 4, 4);
    p.setBrush(QColor(70, 70, 78));
    p.drawEllipse(QPointF(24, 54), 3, 3);
    p.drawEllipse(QPointF(296, 54), 3, 3);
    p.drawEllipse(QPointF(24, 112), 3, 3);
    p.drawEllipse(QPointF(296, 112), 3, 3);

    const QRectF display(40, 58, 110, 24);
    p.setPen(QPen(QColor(20, 20, 20), 1));
    p.setBrush(QColor(120, 170, 90));
    p.drawRect(display);
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setPixelSize(13);
    p.setFont(mono);
    p.setPen(QColor(20, 40, 10));
    p.drawText(display, Qt::AlignCenter, QStringLiteral("I11 TESSALOOM"));

    p.setPen(QPen(QColor(20, 20, 20), 1));
    for (int i = 0; i < 6; ++i) {
        // Six knobs 22 px apart, from x 176 to 286, each with an upward pointer.
        const QPointF centre(176 + i * 22, 70);
        p.setBrush(QColor(200, 200, 205));
        p.drawEllipse(centre, 7, 7);
        p.drawLine(centre, centre + QPointF(0, -6));
    }
    for (int i = 0; i < 10; ++i) {
        // Buttons 0, 3, 6 and 9 are red.
        p.setBrush(i % 3 == 0 ? QColor(210, 80, 60) : QColor(150, 150, 160));
        p.drawRect(QRectF(40 + i * 25, 94, 18, 10));
    }

    DrawWave(p, QRectF(16, 128, 288, 26), QColor(250, 200, 60), 2.5, 0);
    DrawWave(p, QRectF(16, 128, 288, 26), QColor(230, 230, 230), 1.5, 2.1);
    DrawWave(p, QRectF(16, 128, 288, 26), QColor(120, 200, 240), 1.5, 4.2);

    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(24);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(240, 240, 240));
    // Centred across the full width, in the band above the panel's top at 46.
    p.drawText(QRect(0, 6, 320, 34), Qt::AlignCenter, QStringLiteral("Tessaloom"));
    return pixmap;
}

} // namespace tessaloom::ui
