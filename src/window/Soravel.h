#pragma once

#include "update/UpdateRun.h"
#include "update/UpdateView.h"
#include "util/FixPath.h"

#include <QPixmap>
#include <QWidget>

class ClickArea;
class LogPane;
class QLabel;
class ShapeWidget;
struct Services;

// The updater's one window: a borderless picture with the count captions, the progress bar and
// the log pane on it, two click areas over the drawn buttons. It renders the update run's state
// and forwards the player's clicks; the run itself lives in the core.
class Soravel : public QWidget, public UpdateView
{
    Q_OBJECT

public:
    explicit Soravel(Services &services, QWidget *parent = nullptr);
    ~Soravel() override;

    // The player asked for the game's files to be verified and repaired before the check.
    void repairBeforeCheck() { m_run.repairBeforeCheck(); }
    // The run's numbers, which the captions render.
    RunModel &model() { return m_run.model(); }

    // Public operations other callers use.
    void ActualizaTXT() override;
    QString ReadField(qint16 POS, const QString &Text, qint16 SepASCII) const;
    QString FixPath(const FileListBox &Flb) const;

    bool okey() const { return m_run.okey(); }

    // UpdateView
    // What a caption shows, for tests and the player's eye; the run never reads it back.
    QString caption(Caption which) const;
    void setCaption(Caption which, const QString &text) override;
    double trackWidth() const override;
    double fillWidth() const override { return m_fillWidth; }
    void setFillWidth(double pixels) override;
    QString logText() const override;
    void replaceLog(const QString &text) override;
    void appendLogLine(const QString &line) override;
    void insertBoldWhite(const QString &text) override;
    void redrawLog() override;

    LogPane *logPane() const { return Text1; }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void buildControls();
    void onLoad();
    void onFirstActivate();
    void onImage1Click();
    void onLabel4Click();
    void CheckUpdates();
    QLabel *label(Caption which) const;

    Services &m_services;
    UpdateRun m_run;
    QPixmap m_background;
    double m_fillWidth = 9;
    bool m_activated = false;
    QPoint m_dragOffset;

    LogPane *Text1 = nullptr;
    ClickArea *Image1 = nullptr;
    ClickArea *Label4 = nullptr;
    QLabel *Vamos = nullptr;
    QLabel *Label6 = nullptr;
    QLabel *TamanoTotal = nullptr;
    QLabel *Archivox = nullptr;
    QLabel *Label3 = nullptr;
    QLabel *Archivos = nullptr;
    QLabel *Label1 = nullptr;
    ShapeWidget *Shape1 = nullptr;
    ShapeWidget *Shape2 = nullptr;
};
