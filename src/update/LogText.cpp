/*
 * Puts each line's break in front of it, so none trails the text.
 */
#include "update/LogText.h"

void LogText::appendLine(const QString &line)
{
    m_text.append(QStringLiteral("\r\n"));
    m_text.append(line);
}
