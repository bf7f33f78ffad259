#pragma once

#include <QByteArray>
#include <QList>
#include <QImage>

// A Windows icon file (.ico) holding one picture per size, each stored as PNG, which Windows
// reads from Vista on. Windows picks the size each place needs: 16 and 24 (lists, title bars),
// 32 and 48 (the desktop, Alt+Tab), 64 and 256 (large views and screens scaled up).
namespace IconFile {

// The sizes Windows asks of a program's icon.
const QList<int> &windowsSizes();
// The file holding the images, square and at most 256 pixels each, in the order given; empty
// when one cannot be stored.
QByteArray fromImages(const QList<QImage> &images);

} // namespace IconFile
