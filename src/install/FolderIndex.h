#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// The names under the application folder, looked up without regard to case as on the system the
// archives come from, so that an entry "Data/Map1.DAT" lands on an existing "data/map1.dat"
// rather than beside it. Each folder is listed once, when first asked about, and the names that
// an extraction is about to create are added as it plans them.
class FolderIndex
{
public:
    enum class Kind { Missing, Folder, File, Link, Other };
    struct Found
    {
        QString name; // the name as it stands (or will stand) in its folder
        Kind kind = Kind::Missing;
    };

    // root must be a real path: no link on the way to it.
    explicit FolderIndex(QString root);
    // A folder on no disk: it holds what is added, nothing else.
    FolderIndex() = default;

    // The child of parent (a path relative to the root, made of names as they stand, "" for the
    // root itself) that matches name ignoring case; an exact match wins over others.
    Found find(const QString &parent, const QString &name);
    // Records a name that the extraction will create.
    void add(const QString &parent, const QString &name, Kind kind);

    static QString key(const QString &name);

    // Every child of parent that matches name whatever its case.
    QStringList matches(const QString &parent, const QString &name);

private:
    using Listing = QHash<QString, QList<Found>>;
    Listing &listing(const QString &parent);

    QString m_root;
    QHash<QString, Listing> m_listings;
};
