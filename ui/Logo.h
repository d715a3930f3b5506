#pragma once

#include <QPixmap>
#include <QSize>

// The maker's logo, drawn rather than stored: a blue mark with three measuring arcs and the name.
QPixmap makeLogo(QSize size);
