#include "WindowRig.h"

#include <QEvent>
#include <QTest>

namespace {

// Drops the system's activation of the window. Under Wine the window is activated a moment after
// it shows: before the click in one row and after it in the next, when the first-activation run
// then comes on top of the click's.
class SystemActivationFilter : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::WindowActivate && event->spontaneous())
            return true;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

WindowRig::WindowRig(Prompts *otherPrompts)
    : UpdateRig(otherPrompts), window(services),
      m_activationFilter(new SystemActivationFilter(&window))
{
}

bool WindowRig::show()
{
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

void WindowRig::clickCheck()
{
    window.installEventFilter(m_activationFilter);
    QTest::mouseClick(control("Image1"), Qt::LeftButton);
}

bool WindowRig::run(const QString &local)
{
    // The click's run alone, wherever the system's activation falls.
    window.installEventFilter(m_activationFilter);
    if (!show())
        return false;
    window.model().setLocalText(local);
    clickCheck();
    return true;
}
