/*
 * Turns each stage of an update into a line in the view's log, with the count made text by
 * textOfNumber and the wording taken from PlayerWords.
 */
#include "update/RunLines.h"

#include "update/UpdateView.h"
#include "util/NumericText.h"
#include "util/PlayerWords.h"

void RunLines::appendAndShow(const QString &line)
{
    m_view.appendLogLine(line);
    m_view.ActualizaTXT();
}

void RunLines::starting()
{
    // Appended without the ActualizaTXT call that follows the other lines.
    m_view.appendLogLine(PlayerWords::startingDownloads());
}

void RunLines::downloading(double count)
{
    appendAndShow(PlayerWords::downloading(textOfNumber(count)));
}

void RunLines::installing(double count)
{
    appendAndShow(PlayerWords::installing(textOfNumber(count)));
}

void RunLines::installed(double count)
{
    appendAndShow(PlayerWords::installed(textOfNumber(count)));
    // A finished update is closed by a bold white blank after its line, and then the log is
    // redrawn.
    m_view.insertBoldWhite(QStringLiteral(" "));
    m_view.redrawLog();
}

void RunLines::downloadFailed(double count)
{
    appendAndShow(PlayerWords::downloadFailed(textOfNumber(count)));
}

void RunLines::installFailed(double count)
{
    appendAndShow(PlayerWords::installFailed(textOfNumber(count)));
}
