#include "update/RunLines.h"

#include "update/UpdateView.h"
#include "util/NumericText.h"

void RunLines::appendAndShow(const QString &line)
{
    m_view.appendLogLine(line);
    m_view.ActualizaTXT();
}

void RunLines::starting()
{
    m_view.appendLogLine(QStringLiteral("Iniciando descargas"));
}

void RunLines::downloading(double count)
{
    appendAndShow(QStringLiteral("* Descargando actualizacion numero ") + textOfNumber(count));
}

void RunLines::installing(double count)
{
    appendAndShow(QStringLiteral("- Instalando actualizacion numero ") + textOfNumber(count));
}

void RunLines::installed(double count)
{
    appendAndShow(QStringLiteral("- Actualizacion numero ") + textOfNumber(count) +
                  QStringLiteral(" ha sido instalada"));
    m_view.insertBoldWhite(QStringLiteral(" "));
    m_view.redrawLog();
}

void RunLines::downloadFailed(double count)
{
    appendAndShow(QStringLiteral("! Error al descargar la actualizacion numero ") +
                  textOfNumber(count));
}

void RunLines::installFailed(double count)
{
    appendAndShow(QStringLiteral("! Error al instalar la actualizacion numero ") +
                  textOfNumber(count));
}
