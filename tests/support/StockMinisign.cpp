/*
 * Runs the minisign found on the search path as a child process and waits for it, with its two
 * output streams merged into one. The overload for word lists only converts its words from UTF-8
 * and calls the other.
 */
#include "StockMinisign.h"

#include <QProcess>
#include <QStandardPaths>

namespace {

QString executable()
{
    return QStandardPaths::findExecutable(QStringLiteral("minisign"));
}

} // namespace

bool StockMinisign::available()
{
    return !executable().isEmpty();
}

bool StockMinisign::run(const QStringList &arguments, const QString &folder,
                        const QByteArray &input, QByteArray *output)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(executable(), arguments);
    // Also the way out when minisign is not installed; output is then left untouched.
    if (!process.waitForStarted(10000))
        return false;
    process.write(input);
    // The tool meets the end of its input after these bytes instead of waiting for more.
    process.closeWriteChannel();
    // Its own key derivation, at the stock cost, takes seconds.
    const bool finished = process.waitForFinished(120000);
    if (output)
        *output = process.readAll();
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool StockMinisign::run(std::initializer_list<const char *> words, const QString &folder,
                        const QByteArray &input, QByteArray *output)
{
    QStringList arguments;
    for (const char *word : words)
        arguments << QString::fromUtf8(word);
    return run(arguments, folder, input, output);
}
