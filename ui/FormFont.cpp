/*
 * Returns the windows' font: several families tried in order, sized in pixels rather than points.
 */
#include "ui/FormFont.h"

#include <QStringList>

QFont formFont() {
    QFont font(QStringList{QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans Condensed"),
                           QStringLiteral("DejaVu Sans"), QStringLiteral("WenQuanYi Micro Hei")});
    font.setPixelSize(12);
    return font;
}
