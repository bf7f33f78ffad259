#include "window/LogPane.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace {

QTextCharFormat boldWhite()
{
    QTextCharFormat format;
    format.setFontWeight(QFont::Bold);
    format.setForeground(QColor(255, 255, 255));
    return format;
}

// The document keeps a line break as a paragraph separator.
QString forDocument(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text;
}

} // namespace

LogPane::LogPane(QWidget *parent) : QTextEdit(parent)
{
    setReadOnly(true);
    setAcceptRichText(false);
    setUndoRedoEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCurrentCharFormat(boldWhite());
    // A slim bar in the skin's colours; the desktop's own would glare on the black pane.
    verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { background: #000000; width: 7px; margin: 0; border: none; }"
        "QScrollBar::handle:vertical { background: #8a6a32; min-height: 12px; border-radius: 3px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
}

void LogPane::insertAtEnd(const QString &modelText)
{
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(forDocument(modelText), boldWhite());
}

void LogPane::replaceText(const QString &text)
{
    m_model.replace(text);
    clear();
    insertAtEnd(text);
    m_selStart = 0;
}

void LogPane::appendLine(const QString &line)
{
    m_model.appendLine(line);
    insertAtEnd(QStringLiteral("\r\n") + line);
}

void LogPane::insertBoldWhite(const QString &text)
{
    m_model.insertAtEnd(text);
    insertAtEnd(text);
    m_selStart = m_model.length();
}

void LogPane::redraw()
{
    // Every wait of the update run returns to the event loop at once, so a scheduled repaint
    // shows as soon as a forced one would, without stalling a download between two archives.
    viewport()->update();
}

void LogPane::ActualizaTXT()
{
    redraw();
    m_selStart = m_model.length();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    setTextCursor(cursor);
    ensureCursorVisible();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}
