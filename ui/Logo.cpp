#include "ui/Logo.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

QPixmap makeLogo(QSize size) {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor blue(0, 84, 159);
    const int h = size.height();

    // The mark: a filled square with rounded corners and three arcs spreading from its lower left
    // corner, as a sensor's beam.
    const QRectF mark(0.5, 0.5, h - 1.0, h - 1.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(blue);
    painter.drawRoundedRect(mark, h * 0.18, h * 0.18);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, h * 0.09, Qt::SolidLine, Qt::RoundCap));
    const QPointF origin(mark.left() + h * 0.22, mark.bottom() - h * 0.22);
    for (int ring = 1; ring <= 3; ++ring) {
        const double r = h * 0.19 * ring;
        painter.drawArc(QRectF(origin.x() - r, origin.y() - r, 2 * r, 2 * r), 0, 90 * 16);
    }
    painter.setBrush(Qt::white);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(origin, h * 0.07, h * 0.07);

    // The name beside it, filling the rest of the height.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPixelSize(static_cast<int>(h * 0.72));
    font.setLetterSpacing(QFont::PercentageSpacing, 108);
    painter.setFont(font);
    painter.setPen(blue);
    const QRectF textArea(h + h * 0.25, 0, size.width() - h * 1.25, h);
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("KORVA"));
    return pixmap;
}
