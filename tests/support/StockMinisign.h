#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <initializer_list>

// The stock minisign tool, for round trips between it and our own code.
class StockMinisign
{
public:
    static bool available();
    // Runs the tool in folder and tells whether it finished and succeeded. Input goes to its
    // standard input (a password, as it asks for one); output, when given, gets all it printed.
    static bool run(const QStringList &arguments, const QString &folder,
                    const QByteArray &input = {}, QByteArray *output = nullptr);
    static bool run(std::initializer_list<const char *> words, const QString &folder,
                    const QByteArray &input = {}, QByteArray *output = nullptr);
};
