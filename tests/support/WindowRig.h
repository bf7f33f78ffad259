#pragma once

#include "UpdateRig.h"
#include "window/Soravel.h"

#include <QString>
#include <QWidget>

// The real window over an UpdateRig, as main() wires it; needs a QApplication.
struct WindowRig : UpdateRig
{
    explicit WindowRig(Prompts *otherPrompts = nullptr);

    // A control of the window by its object name.
    template <typename T = QWidget> T *control(const char *name) const
    {
        return window.findChild<T *>(QString::fromLatin1(name));
    }

    // Shows the window and waits until it is on screen; false when it never gets there.
    [[nodiscard]] bool show();
    // The player's click on the check image. From here on the system's activation of the window
    // is dropped, and with it the first-activation run: the runs are the clicks'.
    void clickCheck();
    // A run as the player starts one: the window on screen, Archivox at local, the check clicked,
    // and no first-activation run at all. False when the window never showed.
    [[nodiscard]] bool run(const QString &local = QStringLiteral("0"));

    Soravel window;

private:
    QObject *m_activationFilter; // owned by the window
};
