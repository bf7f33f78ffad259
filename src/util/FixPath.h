#pragma once

#include <QString>

// The least a file list box offers: the folder it lists.
class FileListBox
{
public:
    explicit FileListBox(QString path) : m_path(std::move(path)) {}
    QString Path() const { return m_path; }

private:
    QString m_path;
};

// The list box's folder with exactly one trailing native separator added, none if it has one.
QString FixPath(const FileListBox &Flb);
