#pragma once

#include <QString>

// The log pane's text as the program reads it: lines joined by CR LF, each break two characters.
class LogText
{
public:
    const QString &text() const { return m_text; }
    qsizetype length() const { return m_text.size(); }

    void replace(const QString &text) { m_text = text; }
    // The current text, CR LF and the line; an empty pane therefore starts with CR LF.
    void appendLine(const QString &line);
    void insertAtEnd(const QString &text) { m_text.append(text); }

private:
    QString m_text;
};
