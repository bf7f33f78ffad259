/*
 * Builds a new box for each call, gives it the common settings through prepare, and blocks in exec
 * until the player answers.
 */
#include "window/MessageBoxPrompts.h"

#include "util/PlayerWords.h"

#include <QMessageBox>
#include <QPushButton>

namespace {

void prepare(QMessageBox &box, const QString &title, const QString &prompt, QMessageBox::Icon icon)
{
    box.setWindowTitle(title);
    box.setText(prompt);
    box.setIcon(icon);
    // Without this Qt guesses the format, and a prompt that looks like markup would lose its tags.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
}

} // namespace

bool MessageBoxPrompts::askYesNo(const QString &title, const QString &prompt)
{
    QMessageBox box;
    prepare(box, title, prompt, QMessageBox::NoIcon);
    QPushButton *yes = box.addButton(PlayerWords::yesButton(), QMessageBox::YesRole);
    QPushButton *no = box.addButton(PlayerWords::noButton(), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    // Closing the box also counts as this button, so askYesNo then returns false.
    box.setEscapeButton(no);
    box.exec();
    // With buttons added by text, exec's own result does not identify the choice; the clicked
    // button does.
    return box.clickedButton() == yes;
}

void MessageBoxPrompts::inform(const QString &title, const QString &prompt)
{
    QMessageBox box;
    prepare(box, title, prompt, QMessageBox::NoIcon);
    QPushButton *ok = box.addButton(PlayerWords::okButton(), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}

void MessageBoxPrompts::warn(const QString &prompt)
{
    QMessageBox box;
    prepare(box, programTitle(), prompt, QMessageBox::Warning);
    QPushButton *ok = box.addButton(PlayerWords::okButton(), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
}
