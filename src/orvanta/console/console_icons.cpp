/*
 * Paints the console's icons with QPainter instead of loading image files. Each picture starts as
 * a transparent square pixmap from Blank, is drawn in fixed pixel coordinates and is handed out as
 * a QIcon. DrawPc and DrawSpeaker are the shared shapes; they leave their own pen and brush set on
 * the painter, so a caller that wants other colours sets them afterwards.
 */
#include "orvanta/console/console_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <array>

namespace orvanta {
namespace {

QPixmap Blank(int size) {
    QPixmap pixmap(size, size);
    // A new pixmap's content is undefined, so it has to be filled before anything is painted on
    // it.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

void DrawPc(QPainter& p, QRectF area) {
    p.setPen(QPen(QColor(40, 40, 40), 1.5));
    p.setBrush(QColor(120, 170, 220));
    // The screen takes only the upper left of the area: 19.8 by 14.4 in a 36 by 36 one. The rest
    // is left for what the caller adds.
    const QRectF screen(area.x(), area.y(), area.width() * 0.55, area.height() * 0.4);
    p.drawRect(screen);
    p.drawLine(QPointF(screen.center().x(), screen.bottom()), QPointF(screen.center().x(), screen.bottom() + 4));
    p.drawLine(QPointF(screen.left() + 3, screen.bottom() + 4), QPointF(screen.right() - 3, screen.bottom() + 4));
}

void DrawSpeaker(QPainter& p, QRectF area) {
    p.setPen(QPen(QColor(40, 40, 40), 1.5));
    p.setBrush(QColor(90, 90, 90));
    QPainterPath cone;
    const double x = area.x(), y = area.y(), w = area.width(), h = area.height();
    cone.moveTo(x, y + h * 0.35);
    cone.lineTo(x + w * 0.3, y + h * 0.35);
    cone.lineTo(x + w * 0.7, y);
    cone.lineTo(x + w * 0.7, y + h);
    cone.lineTo(x + w * 0.3, y + h * 0.65);
    cone.lineTo(x, y + h * 0.65);
    cone.closeSubpath();
    p.drawPath(cone);
}

// Index 0, 4 and 5 build on the PC: 0 joins a speaker to it, 4 is that picture crossed out in red,
// and 5 has a box in the speaker's place. 1 to 3 show a large speaker with that many level bars.
// The index must not exceed 5, as the bar loop would then read past its three colours.
QPixmap MonitorPicture(int index) {
    QPixmap pixmap = Blank(48);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    if (index == 0 || index == 4 || index == 5) {
        DrawPc(p, QRectF(2, 6, 36, 36));
        if (index == 5) {
            p.setBrush(QColor(200, 180, 120));
            p.drawRect(QRectF(26, 24, 18, 14));
        } else {
            p.setPen(QPen(QColor(40, 40, 40), 1.5));
            p.drawLine(QPointF(22, 16), QPointF(28, 28));
            DrawSpeaker(p, QRectF(26, 20, 18, 20));
        }
        if (index == 4) {
            p.setPen(QPen(QColor(220, 0, 0), 4));
            p.drawLine(QPointF(6, 6), QPointF(42, 42));
            p.drawLine(QPointF(42, 6), QPointF(6, 42));
        }
        return pixmap;
    }
    DrawSpeaker(p, QRectF(2, 10, 22, 28));
    const std::array<QColor, 3> colours = {QColor(240, 200, 0), QColor(0, 170, 0), QColor(220, 0, 0)};
    p.setPen(Qt::NoPen);
    for (int segment = 0; segment < index; ++segment) {
        p.setBrush(colours[static_cast<std::size_t>(segment)]);
        // The bars share the bottom edge y = 40 and each is 9 taller than the last: segment 0
        // spans 34 to 40, segment 2 spans 16 to 40.
        p.drawRect(QRectF(28 + segment * 6.5, 34 - segment * 9, 5, 6 + segment * 9));
    }
    return pixmap;
}

}  // namespace

QIcon MicrophoneImage(int image) {
    QPixmap pixmap = Blank(48);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colours[3] = {QColor(60, 60, 200), QColor(220, 0, 0), QColor(0, 160, 0)};
    // An image outside 0 to 2 gets the colour of image 0.
    const QColor colour = colours[image >= 0 && image <= 2 ? image : 0];
    p.setPen(QPen(colour.darker(), 2));
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(17, 4, 14, 24), 7, 7);
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. 200 to 340
    // degrees is the cradle below the capsule, and its lowest point, y = 36, is where the stem
    // starts.
    p.drawArc(QRectF(11, 12, 26, 24), 200 * 16, 140 * 16);
    p.drawLine(QPointF(24, 36), QPointF(24, 43));
    p.drawLine(QPointF(16, 43), QPointF(32, 43));
    return QIcon(pixmap);
}

QIcon GroupItemIcon() {
    QPixmap pixmap = Blank(32);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 1));
    for (int i = 0; i < 3; ++i) {
        p.setBrush(QColor(120 + 40 * i, 150, 220 - 40 * i));
        // The circles are 12 wide but start 9 apart; setting the middle one 8 lower lets them just
        // touch. The third ends at x = 32, the pixmap's edge.
        p.drawEllipse(QRectF(2 + i * 9, 6 + (i % 2) * 8, 12, 12));
    }
    return QIcon(pixmap);
}

QIcon StationItemIcon() {
    QPixmap pixmap = Blank(32);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    DrawSpeaker(p, QRectF(4, 4, 24, 24));
    return QIcon(pixmap);
}

QIcon StationMonitorImage(int index) { return QIcon(MonitorPicture(index)); }

}  // namespace orvanta
