#pragma once

#include <QColor>
#include <QCursor>
#include <QFont>
#include <QIcon>
#include <QPixmap>

// The window's looks: the pictures compiled into the program, the fonts and the colours.
// System colours come from Qt's standard light palette, never from the desktop theme, so the
// skin reads the same everywhere (white log text always on black).
namespace Skin {

QPixmap background();
QIcon windowIcon();
QCursor pointer();

// The stand-in for the old sans-serif bitmap font, sized in pixels as at 96 dots per inch.
QFont font(qreal points, bool bold);

QColor systemColour(int index); // &H800000nn
QColor fixedColour(quint32 bgr); // &H00BBGGRR

} // namespace Skin
