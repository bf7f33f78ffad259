#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// ZIP archives made in code. The raw writer stores any name bytes, flags and attributes a test
// needs, hostile ones included; the deflating writer goes through libarchive's own ZIP writer for
// archives as real tools make them.
class ZipFixture
{
public:
    enum class Type { File, Folder, Symlink };
    struct Entry
    {
        QByteArray name; // stored as is: CP437, UTF-8, "\", "..", anything
        QByteArray data; // a symlink's target for Type::Symlink
        Type type = Type::File;
        bool utf8Flag = false; // general purpose bit 11
        bool encryptedFlag = false;
        quint16 method = 0; // stored unless a test asks for a method number to be claimed
        bool badCrc = false;
        QByteArray extra; // extra fields, the same in both headers
        int unixMode = -1; // permission bits, stored as a Unix system stores them; none: as Windows
    };

    static Entry file(const QByteArray &name, const QByteArray &data);
    static Entry folder(const QByteArray &name);
    static Entry symlink(const QByteArray &name, const QByteArray &target);

    static QByteArray build(const QList<Entry> &entries);
    static bool write(const QString &path, const QList<Entry> &entries);

    // Deflated by libarchive, with data descriptors as streaming writers make them.
    static bool writeDeflated(const QString &path,
                              const QList<QPair<QByteArray, QByteArray>> &files);

    // An archive whose one entry is encrypted by the stock zip tool ("zip -P"); false when the
    // tool is missing.
    static bool writeWithZipPassword(const QString &path, const QString &workFolder,
                                     const QString &fileName, const QByteArray &data);

    static quint32 crc32(const QByteArray &bytes);
};
