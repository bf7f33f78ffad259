#pragma once

#include "util/Outcome.h"

#include <QColor>
#include <QCursor>
#include <QFont>
#include <QIcon>
#include <QPixmap>

// The window's looks: the pictures compiled into the program, the fonts and the colours.
// System colours come from Qt's standard light palette, never from the desktop theme, so the
// skin reads the same everywhere (white log text always on black).
namespace Skin {

// The pictures exist drawn at 1x and at 2x. A primary screen scaled above 1 gets the 2x ones
// (device pixel ratio 2, so they cover the same layout pixels); the icon carries both.
QPixmap background();
QIcon windowIcon();
QCursor pointer();

// Registers the DejaVu Sans faces compiled into the program, so the window's text is drawn
// with these files whether or not the desktop has the fonts. Needs the application object;
// call once at start. On failure the desktop's own "DejaVu Sans" (or its substitute) is used.
Outcome loadFonts();

// The stand-in for the old sans-serif bitmap font, sized in pixels as at 96 dots per inch.
QFont font(qreal points, bool bold);

QColor systemColour(int index); // &H800000nn
QColor fixedColour(quint32 bgr); // &H00BBGGRR

} // namespace Skin
