#pragma once

#include "update/LogText.h"
#include "update/UpdateView.h"

#include <QHash>
#include <QList>
#include <QPair>

// The update run's view without a window: captions, bar and log as plain values, with a history
// of every caption change so a test can see what the player saw at each moment.
class FakeView : public UpdateView
{
public:
    FakeView();

    QString caption(Caption which) const { return m_captions.value(which); }
    void setCaption(Caption which, const QString &text) override;
    double trackWidth() const override { return 208; }
    double fillWidth() const override { return m_fill; }
    void setFillWidth(double pixels) override;

    QString logText() const override { return m_log.text(); }
    void replaceLog(const QString &text) override { m_log.replace(text); }
    void appendLogLine(const QString &line) override { m_log.appendLine(line); }
    void insertBoldWhite(const QString &text) override { m_log.insertAtEnd(text); }
    void redrawLog() override {}
    void ActualizaTXT() override { ++m_actualizaCalls; }

    QList<QString> history(Caption which) const;
    QList<double> fillHistory() const { return m_fills; }
    int actualizaCalls() const { return m_actualizaCalls; }

private:
    QHash<Caption, QString> m_captions;
    QList<QPair<Caption, QString>> m_history;
    QList<double> m_fills;
    double m_fill = 9;
    LogText m_log;
    int m_actualizaCalls = 0;
};
