#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A fresh application folder for one test, removed afterwards.
class TempFolder
{
public:
    TempFolder();

    QString path() const { return m_dir.path(); }
    QString filePath(const QString &relative) const;

    void write(const QString &relative, const QByteArray &bytes) const;
    QByteArray read(const QString &relative) const;
    bool exists(const QString &relative) const;
    // Every file and folder below the root, relative, sorted; for before/after comparisons.
    QStringList listing() const;

private:
    QTemporaryDir m_dir;
};
