/*
 * Packs square pictures into the bytes of a Windows icon file: a 6-byte header, one 16-byte
 * directory entry per picture, then the PNG data in the same order. fromImages encodes every PNG
 * before it writes anything, because each entry states its picture's length and position. Numbers
 * go out little-endian whatever the host's byte order.
 */
#include "IconFile.h"

#include <QBuffer>
#include <QtEndian>

namespace {

void append16(QByteArray &out, quint16 value)
{
    const quint16 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&le), 2);
}

void append32(QByteArray &out, quint32 value)
{
    const quint32 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&le), 4);
}

} // namespace

namespace IconFile {

const QList<int> &windowsSizes()
{
    static const QList<int> sizes{16, 24, 32, 48, 64, 256};
    return sizes;
}

QByteArray fromImages(const QList<QImage> &images)
{
    QList<QByteArray> pngs;
    for (const QImage &image : images) {
        // A null image has width 0 and fails here too; one unfit picture rejects the whole list.
        if (image.width() != image.height() || image.width() < 1 || image.width() > 256)
            return {};
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG"))
            return {};
        pngs.append(png);
    }
    constexpr quint32 kHeader = 6;
    constexpr quint32 kDirectoryEntry = 16;
    QByteArray out;
    append16(out, 0); // reserved
    append16(out, 1); // an icon, not a cursor
    append16(out, quint16(images.size()));
    // With six pictures the first PNG starts at 6 + 16 * 6 = 102, and each later one where the one
    // before it ends.
    quint32 offset = kHeader + kDirectoryEntry * quint32(images.size());
    for (qsizetype i = 0; i < images.size(); ++i) {
        const int side = images[i].width();
        out.append(char(side == 256 ? 0 : side)); // 0 stands for 256
        out.append(char(side == 256 ? 0 : side));
        out.append(char(0)); // no palette
        out.append(char(0)); // reserved
        append16(out, 1);    // colour planes
        append16(out, 32);   // bits per pixel
        append32(out, quint32(pngs[i].size()));
        append32(out, offset);
        offset += quint32(pngs[i].size());
    }
    for (const QByteArray &png : std::as_const(pngs))
        out.append(png);
    return out;
}

} // namespace IconFile
