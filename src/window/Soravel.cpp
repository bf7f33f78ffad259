#include "window/Soravel.h"

#include "update/ProgramEnd.h"
#include "update/Services.h"
#include "util/PlayerWords.h"
#include "util/ReadField.h"
#include "window/ClickArea.h"
#include "window/LogPane.h"
#include "window/ShapeWidget.h"
#include "window/Skin.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <functional>

namespace {

// One control of the window as the designer laid it out. Rows without a font are placed only;
// rows with one are labels that get the whole look.
struct ControlDescription
{
    std::function<QWidget *(QWidget *parent)> make;
    const char *name;
    QRect rect;
    QString caption = {};
    QColor colour = {};
    qreal points = 0;
    bool bold = false;
    Qt::Alignment alignment = Qt::AlignLeft;
    bool autoSize = false;
    bool visible = true;
};

// Creates a control of the member's type and keeps it in the member.
template <typename T>
std::function<QWidget *(QWidget *)> into(T *&member)
{
    return [&member](QWidget *parent) { return member = new T(parent); };
}

// A label that sizes itself keeps the edge its alignment names: a right-aligned count grows to
// the left, a centred one both ways, so neighbouring captions never run into each other.
void fitToCaption(QLabel *label)
{
    const QRect designed = label->property("designedRect").toRect();
    label->adjustSize();
    const Qt::Alignment alignment = label->alignment();
    if (alignment & Qt::AlignRight)
        label->move(designed.right() + 1 - label->width(), designed.y());
    else if (alignment & Qt::AlignHCenter)
        label->move(designed.x() + (designed.width() - label->width()) / 2, designed.y());
}

void applyLabelLook(QLabel *label, const ControlDescription &look)
{
    label->setProperty("designedRect", look.rect);
    label->setText(look.caption);
    label->setFont(Skin::font(look.points, look.bold));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, look.colour);
    label->setPalette(palette);
    label->setAlignment(look.alignment | Qt::AlignTop);
    label->setAttribute(Qt::WA_TranslucentBackground);
    label->setAutoFillBackground(false);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(false);
    if (look.autoSize)
        fitToCaption(label);
}

} // namespace

Soravel::Soravel(Services &services, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_services(services),
      m_run(*this, services), m_background(Skin::background())
{
    setWindowTitle(QStringLiteral("Updater"));
    setWindowIcon(Skin::windowIcon());
    setFixedSize(448, 281);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Skin::systemColour(13));
    setPalette(palette);
    buildControls();

    // Centred on the screen it opens on.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    onLoad();
}

Soravel::~Soravel() = default;

void Soravel::buildControls()
{
    const QColor menu = Skin::systemColour(4);
    const QColor red = Skin::fixedColour(0x000000FF);
    const Qt::Alignment left = Qt::AlignLeft;
    const Qt::Alignment right = Qt::AlignRight;
    const Qt::Alignment centre = Qt::AlignHCenter;
    // In the designer's order, which is also the order they stack in. Named as the program knows
    // them, so tests and tools can find them.
    const ControlDescription controls[] = {
        {into(Label4), "Label4", {408, 0, 41, 33}, QStringLiteral("X"), Skin::systemColour(18),
         9.75, true},
        {into(Vamos), "Vamos", {109, 192, 4, 20}, {}, menu, 12, false, right, true},
        {into(Label6), "Label6", {120, 192, 4, 20}, QStringLiteral("/"), Qt::black, 12, false,
         left, true},
        {into(TamanoTotal), "TamanoTotal", {128, 192, 4, 20}, {}, menu, 12, false, left,
         true},
        {into(Archivox), "Archivox", {374, 190, 13, 20}, QStringLiteral("0"), red, 12, true, centre,
         true},
        {into(Label3), "Label3", {392, 190, 6, 20}, QStringLiteral("/"), red, 12, true,
         left, true},
        {into(Archivos), "Archivos", {403, 190, 13, 20}, QStringLiteral("0"), red, 12, true, centre,
         true},
        {into(Label1), "Label1", {144, 176, 144, 20}, PlayerWords::countCaption(),
         Qt::white, 12, false, left, true, false},
        {into(Shape1), "Shape1", {56, 235, 208, 17}},
        {into(Shape2), "Shape2", {56, 236, 9, 17}},
        {into(Image1), "Image1", {304, 232, 100, 21}},
        {into(Text1), "Text1", {40, 56, 369, 113}},
    };
    for (const ControlDescription &description : controls) {
        QWidget *control = description.make(this);
        control->setObjectName(QLatin1String(description.name));
        control->setGeometry(description.rect);
        if (description.points > 0)
            applyLabelLook(static_cast<QLabel *>(control), description);
        if (!description.visible)
            control->hide();
    }

    Shape2->setInside(Skin::fixedColour(0x000040C0));
    Shape2->setBorder(Skin::fixedColour(0x00C0FFFF));

    QPalette logPalette = Text1->palette();
    logPalette.setColor(QPalette::Base, Skin::systemColour(18));
    logPalette.setColor(QPalette::Text, Qt::white);
    Text1->setPalette(logPalette);
    Text1->viewport()->setAutoFillBackground(true);
    Text1->setFont(Skin::font(8.25, true));

    const QCursor pointer = Skin::pointer();
    Image1->setCursor(pointer);
    Label4->setCursor(pointer);
    Image1->raise();
    Label4->raise();

    connect(Image1, &ClickArea::clicked, this, &Soravel::onImage1Click);
    connect(Label4, &ClickArea::clicked, this, &Soravel::onLabel4Click);
    Text1->setFocus();
}

void Soravel::onLoad()
{
    Text1->insertBoldWhite(PlayerWords::startingProgram());
    Text1->redraw();
}

bool Soravel::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate && !m_activated) {
        m_activated = true;
        // Queued so that the window is painted before the first run blocks on the network.
        QTimer::singleShot(0, this, &Soravel::onFirstActivate);
    }
    return QWidget::event(event);
}

void Soravel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A window without a frame may never be handed the focus by the window manager (or there is
    // none); asking for it lets the first activation, and with it the first run, happen.
    QTimer::singleShot(0, this, [this] {
        if (!m_activated)
            activateWindow();
    });
}

void Soravel::onFirstActivate()
{
    m_run.readCounter();
    CheckUpdates();
}

void Soravel::CheckUpdates()
{
    m_run.CheckUpdates();
}

void Soravel::onImage1Click()
{
    CheckUpdates();
}

void Soravel::onLabel4Click()
{
    m_services.programEnd.endNow();
}

void Soravel::closeEvent(QCloseEvent *event)
{
    // The window system's own close request ends the program as the close label does.
    event->ignore();
    m_services.programEnd.endNow();
}

void Soravel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.drawPixmap(0, 0, m_background);
}

void Soravel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The window has no title bar, so its picture is where players drag it.
    if (windowHandle() && windowHandle()->startSystemMove())
        return;
    m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void Soravel::mouseMoveEvent(QMouseEvent *event)
{
    if ((event->buttons() & Qt::LeftButton) && !m_dragOffset.isNull())
        move(event->globalPosition().toPoint() - m_dragOffset);
}

QLabel *Soravel::label(Caption which) const
{
    switch (which) {
    case Caption::Archivos:
        return Archivos;
    case Caption::Archivox:
        return Archivox;
    case Caption::Vamos:
        return Vamos;
    case Caption::TamanoTotal:
        return TamanoTotal;
    }
    return Archivos;
}

QString Soravel::caption(Caption which) const
{
    return label(which)->text();
}

void Soravel::setCaption(Caption which, const QString &text)
{
    QLabel *target = label(which);
    if (target->text() == text)
        return;
    target->setText(text);
    fitToCaption(target); // these labels size themselves to their caption
}

double Soravel::trackWidth() const
{
    return Shape1->width();
}

void Soravel::setFillWidth(double pixels)
{
    m_fillWidth = pixels;
    Shape2->resize(int(std::lround(std::max(0.0, pixels))), Shape2->height());
}

QString Soravel::logText() const
{
    return Text1->text();
}

void Soravel::replaceLog(const QString &text)
{
    Text1->replaceText(text);
}

void Soravel::appendLogLine(const QString &line)
{
    Text1->appendLine(line);
}

void Soravel::insertBoldWhite(const QString &text)
{
    Text1->insertBoldWhite(text);
}

void Soravel::redrawLog()
{
    Text1->redraw();
}

void Soravel::ActualizaTXT()
{
    Text1->ActualizaTXT();
}

QString Soravel::ReadField(qint16 POS, const QString &Text, qint16 SepASCII) const
{
    return ::ReadField(POS, Text, SepASCII);
}

QString Soravel::FixPath(const FileListBox &Flb) const
{
    return ::FixPath(Flb);
}
