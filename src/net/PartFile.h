#pragma once

#include <QByteArray>
#include <QString>

class QFile;

// An archive on its way: <name>.part, which holds the pieces received so far, and
// <name>.part.validator, the strong validator of the response they came from, which lets a later
// attempt resume with a range request. A folder copied from Windows may spell them in another
// case: there they are the same files. Both are the program's own, never reached through a link.
class PartFile
{
public:
    // Finds the spellings the folder has; older copies of the archive itself, whatever their
    // case, go: until the download is complete nothing may stand under the archive's own name.
    PartFile(QString folder, const QString &archiveName);

    // The names of an archive's companions while it is on its way.
    static QString partName(const QString &archiveName);
    static QString validatorName(const QString &archiveName);

    QString path() const;
    QString validatorPath() const;

    // The bytes an earlier attempt kept, cut to whole pieces, with their validator; 0 and
    // nothing kept when they cannot be resumed or exceed most bytes (negative: no bound).
    qint64 keptForResume(qint64 piece, qint64 most, QByteArray *validator);
    bool openToAppend(QFile &file) const;
    bool openAfresh(QFile &file) const;
    // Losing it costs only a resume, so it is not worth a flush in the middle of a download.
    void keepValidator(const QByteArray &validator) const;
    // Both files go: what they hold is of no use, or must not keep the disk full.
    void discard() const;
    // The whole body is in: the .part becomes the archive.
    bool complete() const;

private:
    QString m_folder;
    QString m_archiveName;
    QString m_partName;
    QString m_validatorName;
};
