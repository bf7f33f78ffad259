#pragma once

#include <QString>

class UpdateView;

// The player's lines for each update, worded the same whatever way its bytes come: an update's
// archive whole, or its part of a catch-up.
class RunLines
{
public:
    explicit RunLines(UpdateView &view) : m_view(view) {}

    void starting();
    void downloading(double count);
    void installing(double count);
    void installed(double count);
    void downloadFailed(double count);
    void installFailed(double count);

private:
    void appendAndShow(const QString &line);

    UpdateView &m_view;
};
