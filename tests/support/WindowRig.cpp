#include "WindowRig.h"

#include <QTest>

WindowRig::WindowRig(Prompts *otherPrompts) : UpdateRig(otherPrompts), window(services) {}

bool WindowRig::show()
{
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

void WindowRig::clickCheck()
{
    QTest::mouseClick(control("Image1"), Qt::LeftButton);
}

bool WindowRig::run(const QString &local)
{
    if (!show())
        return false;
    window.setCaption(Caption::Archivox, local);
    clickCheck();
    return true;
}
