#pragma once

#include "update/LogText.h"

#include <QTextEdit>

// Text1: the log, bold white on black. Its text as the program reads it is the CR LF model; the
// view mirrors the model one paragraph per line.
class LogPane : public QTextEdit
{
    Q_OBJECT

public:
    explicit LogPane(QWidget *parent = nullptr);

    QString text() const { return m_model.text(); }
    qsizetype length() const { return m_model.length(); }
    // The insertion point, in the model's positions (a line break counts two).
    qsizetype selStart() const { return m_selStart; }

    void replaceText(const QString &text);
    void appendLine(const QString &line);
    void insertBoldWhite(const QString &text);
    void redraw();
    void ActualizaTXT();

private:
    void insertAtEnd(const QString &modelText);

    LogText m_model;
    qsizetype m_selStart = 0;
};
