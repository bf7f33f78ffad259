/*
 * Stores what the run sets and logs each set in call order, repeats included.
 */
#include "FakeView.h"

FakeView::FakeView()
{
    // Written straight into the map, so history() starts empty: caption(Archivos) is "0" before
    // any change has been recorded.
    m_captions = {{Caption::Archivos, QStringLiteral("0")},
                  {Caption::Archivox, QStringLiteral("0")},
                  {Caption::Vamos, QString()},
                  {Caption::TamanoTotal, QString()}};
}

void FakeView::setCaption(Caption which, const QString &text)
{
    m_captions[which] = text;
    m_history.append({which, text});
}

void FakeView::setFillWidth(double pixels)
{
    m_fill = pixels;
    m_fills.append(pixels);
}

QList<QString> FakeView::history(Caption which) const
{
    QList<QString> out;
    for (const auto &change : m_history)
        if (change.first == which)
            out.append(change.second);
    return out;
}
