/*
 * Derives each number it stores from the very text its caption shows, so what the run compares and
 * what the player reads cannot differ.
 */
#include "update/RunModel.h"

#include "update/UpdateView.h"
#include "util/NumericText.h"

#include <cmath>

RunModel::RunModel(UpdateView &view) : m_view(view) {}

void RunModel::setLocal(double count)
{
    const QString text = textOfNumber(count);
    m_local = numericValue(text);
    m_view.setCaption(Caption::Archivox, text);
}

void RunModel::setLocalText(const QString &line)
{
    m_local = numericValue(line);
    m_view.setCaption(Caption::Archivox, line);
}

void RunModel::setRemote(double count)
{
    // What is shown is what counts: a fraction keeps only the decimals its text has.
    const QString text = textOfNumber(count);
    m_remote = numericValue(text);
    m_view.setCaption(Caption::Archivos, text);
}

void RunModel::setPieces(qint64 pieces)
{
    // Display only: the piece count is not stored.
    m_view.setCaption(Caption::Vamos, textOfNumber(double(pieces)));
}

void RunModel::setSize(double bytes)
{
    const QString text = kilobyteCaption(bytes);
    m_sizeKilobytes = numericValue(text);
    m_view.setCaption(Caption::TamanoTotal, text);
}

QString RunModel::kilobyteCaption(double size)
{
    // Rounding first can lift a size to the next whole kilobyte: 2047 bytes give 1.999, then 2.00,
    // shown as 2, while 2040 give 1.99, shown as 1.
    const double twoDecimals = std::round(size / 1024.0 * 100.0) / 100.0;
    return textOfNumber(std::floor(twoDecimals));
}
