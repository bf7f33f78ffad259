#pragma once

#include <QString>

// The four captions that hold the program's run-time counts.
enum class Caption { Archivos, Archivox, Vamos, TamanoTotal };

// What the update run sees of the window: the count captions, the progress bar and the log pane.
// The window implements it; tests implement it with a plain model.
class UpdateView
{
public:
    virtual ~UpdateView() = default;

    virtual void setCaption(Caption which, const QString &text) = 0;

    virtual double trackWidth() const = 0; // Shape1, the full bar, in pixels
    virtual double fillWidth() const = 0;  // Shape2
    virtual void setFillWidth(double pixels) = 0;

    // The log pane's operations.
    virtual QString logText() const = 0;
    virtual void replaceLog(const QString &text) = 0;
    virtual void appendLogLine(const QString &line) = 0;
    virtual void insertBoldWhite(const QString &text) = 0;
    virtual void redrawLog() = 0;
    virtual void ActualizaTXT() = 0;
};
