/*
 * Paints one sheet motif at a requested size, with the accent colour telling the logon picture
 * from the About picture. DrawSheet derives its measures from the width and height, so the drawing
 * scales, while lower limits keep the pens from getting too thin at small sizes.
 */
#include "mod/oxelShell/ShellPictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// A sheet with ticked answer lines, the product's sign, on a transparent ground.
QPixmap DrawSheet(const QSize& size, const QColor& accent)
{
    QPixmap picture(size);
    // A new pixmap's content is undefined until it is filled.
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width();
    const qreal h = size.height();
    const QRectF sheet(w * 0.1, h * 0.05, w * 0.8, h * 0.9);
    QLinearGradient ground(sheet.topLeft(), sheet.bottomRight());
    ground.setColorAt(0, QColor(0xFA, 0xFA, 0xF5));
    ground.setColorAt(1, QColor(0xDD, 0xE4, 0xEE));
    p.setPen(QPen(accent.darker(130), std::max(1.0, w / 40)));
    p.setBrush(ground);
    p.drawRoundedRect(sheet, w * 0.06, w * 0.06);
    const int lines = 4;
    for (int i = 0; i < lines; ++i) {
        // Dividing by lines + 1 leaves equal gaps above the first and below the last line. At 80 x
        // 96 the sheet starts at 4.8 and is 86.4 high, so the lines lie at 22.08, 39.36, 56.64 and
        // 73.92.
        const qreal y = sheet.top() + sheet.height() * (i + 1) / (lines + 1);
        const QRectF box(sheet.left() + w * 0.08, y - w * 0.06, w * 0.12, w * 0.12);
        p.setPen(QPen(accent, std::max(1.0, w / 50)));
        p.setBrush(Qt::NoBrush);
        p.drawRect(box);
        // Rows 0 and 2 get a tick, whose last stroke deliberately runs past the box's upper right
        // corner.
        if (i % 2 == 0) {
            QPainterPath tick;
            tick.moveTo(box.left() + box.width() * 0.15, box.center().y());
            tick.lineTo(box.left() + box.width() * 0.45, box.bottom() - box.height() * 0.15);
            tick.lineTo(box.right() + box.width() * 0.2, box.top() - box.height() * 0.2);
            p.setPen(QPen(QColor(0x2E, 0x9D, 0x4A), std::max(1.5, w / 25)));
            p.drawPath(tick);
        }
        p.setPen(QPen(QColor(0x88, 0x88, 0x88), std::max(1.0, w / 60)));
        p.drawLine(QPointF(box.right() + w * 0.08, y), QPointF(sheet.right() - w * 0.08, y));
    }
    return picture;
}

}  // namespace

QPixmap ShellLogonPicture(const QSize& size)
{
    return DrawSheet(size, QColor(0x2B, 0x5C, 0xA8));
}

QPixmap ShellAboutPicture(const QSize& size)
{
    return DrawSheet(size, QColor(0xA8, 0x5C, 0x2B));
}
