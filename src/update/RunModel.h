#pragma once

#include <QString>
#include <QtGlobal>

class UpdateView;

// The run's state as numbers: the count installed (or being installed), the count the server
// publishes, and the current archive's pieces and size. It lives as long as the run does, from
// the counter's first reading on; the captions only render it, and nothing is read back from
// the window.
class RunModel
{
public:
    // Both counts start at 0, as the window's captions do.
    explicit RunModel(UpdateView &view);

    // Archivox: the updates counted, or the one on its way.
    double local() const { return m_local; }
    void setLocal(double count);
    // The counter's last line as read, shown as it stands, however damaged.
    void setLocalText(const QString &line);

    // Archivos: the server's count, as the number the player is shown.
    double remote() const { return m_remote; }
    void setRemote(double count);

    // Vamos and TamanoTotal: pieces written of the current archive, and its size in kilobytes.
    void setPieces(qint64 pieces);
    void setSize(double bytes);
    double sizeKilobytes() const { return m_sizeKilobytes; }

    // The kilobyte figure shown for a size: two rounded decimals, then the whole part.
    static QString kilobyteCaption(double size);

private:
    UpdateView &m_view;
    double m_local = 0;
    double m_remote = 0;
    double m_sizeKilobytes = 0;
};
