#pragma once

#include <QFont>

// The windows' font: 12 pixels high (9 points at 96 dpi). "Segoe UI" where it exists, else a font of
// similar width, so that the captions fit the controls' fixed sizes; Chinese glyphs come from
// fontconfig's fallback.
QFont formFont();
