#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// The one line an operator sees on a terminal while long work goes on: bytes done of the total
// and the rate, redrawn in place a few times a second and wiped before any other line is
// printed. Work that ends within about a second never shows it, and off a terminal it never
// shows at all, so scripts and logs get the final lines alone.
class ProgressLine
{
public:
    using Sink = std::function<void(const QByteArray &)>;
    using Clock = std::function<qint64()>; // milliseconds, monotonic

    // width: the terminal's columns; the line is cut to fit, since a wrapped line cannot be
    // redrawn in place.
    ProgressLine(bool terminal, Sink sink, int width = 80, Clock clock = steadyMilliseconds);

    // The work called what has done bytes of total (0: total unknown). Work is told apart by its
    // name: a new name starts a new second of grace and a new rate.
    void show(const QString &what, qint64 done, qint64 total);
    // A step that takes seconds with nothing to measure (a key's unlocking): on a terminal it
    // shows at once, and goes like the progress.
    void announce(const QString &what);
    // A line of its own, under (or in place of) the progress, which comes back at the next show.
    void print(const QString &line);
    // Wipes the progress, for a line that goes elsewhere (standard error).
    void clear();

    // "ACTUALIZACION3.zip: 120.5 of 512.0 MiB, 85.2 MiB/s"
    static QString describe(const QString &what, qint64 done, qint64 total, double bytesPerSecond);
    static qint64 steadyMilliseconds();

private:
    bool m_terminal;
    Sink m_sink;
    int m_width;
    Clock m_clock;
    QString m_what;
    qint64 m_started = 0;
    qint64 m_drawn = -1; // when the line was last drawn; negative: not on screen
};
