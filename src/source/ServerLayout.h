#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// The update server's layout, for the player and the operator's tool alike: the count, each
// update's archive and its detached signature, their addresses under a base, and the count's text.
// A second base, or a signature for the count, is a change here.
class ServerLayout
{
public:
    // The file that publishes how many updates there are.
    static QString countName();
    // Update index's archive ("ACTUALIZACION<index>.zip"); index counts from 0.
    static QString archiveName(double index);
    // The index of the archive a file name names, matched with the case given; nothing for any
    // other name (a signature's among them). Leading zeros name no archive.
    static std::optional<qint64> archiveIndex(const QString &fileName, Qt::CaseSensitivity cs);
    // The detached signature that travels beside a file of the server.
    static QString signatureName(const QString &fileName);
    // The signed index of an archive's entries, served beside the archive under this name.
    static QString indexName(const QString &archiveName);
    // Where a file of the server is fetched from: the base, which ends in "/", and the name.
    static QUrl addressOf(const QString &base, const QString &fileName);

    // The count's text as served, read the way the player reads it: a leading UTF-8 byte-order
    // mark skipped, the rest decoded as Windows-1252.
    static QString countText(QByteArray body);
    // The count as the operator's tool must publish it: plain digits, a trailing line end
    // allowed (a byte-order mark too, which the player reads past); nothing otherwise.
    static std::optional<qint64> strictCount(QByteArray body);
};
