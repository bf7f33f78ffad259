#include "RefusalWords.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>

namespace RefusalWords {

namespace {

// A refusal's Spanish, recognised by a piece of it, and the same said for the operator. %1 is
// the entry's name where the refusal names one.
struct Known
{
    const char *spanish;
    const char *english;
};
const Known kKnown[] = {
    {"es un enlace", "entry %1 is a link (symbolic or hard); updates carry plain files and "
                     "folders only: pack the file itself (zip without -y)"},
    {"ocupa el lugar de un archivo del actualizador",
     "entry %1 is at one of the updater's own places (its counter in INIT, an update archive or "
     "signature, its log or lock): leave it out of the archive"},
    {"repite la entrada", "entry %1 names the same file or folder as an earlier entry of the "
                          "archive (players' disks take the two spellings as one, whatever their "
                          "case or Unicode form): keep one of them"},
    {"necesita una carpeta donde está un archivo del actualizador",
     "entry %1 needs a folder where every game folder holds one of the updater's files "
     "(soraveller, soraveller.exe, updater.ini, INIT/Actualizaciones.dat, its log or lock): "
     "put it under another name"},
    {"necesita una carpeta donde hay un archivo",
     "entry %1 needs a folder where the archive has a file of that name (\"x\" and \"x/y\", "
     "in any case): put one of them under another name"},
    {"ocupa el lugar de una carpeta", "entry %1 is a file where the archive has a folder of "
                                      "that name (in any case): put one of them under another "
                                      "name"},
    {"está cifrada", "entry %1 is encrypted: pack it without a password"},
    {"sale de la carpeta", "entry %1 climbs out of the game folder with \"..\": pack from the "
                           "folder that stands for the game folder (cd into it, then zip -r)"},
    {"ruta absoluta", "entry %1 has an absolute path: pack from the folder that stands for the "
                      "game folder (cd into it, then zip -r ../patch.zip .)"},
    {"letra de unidad", "entry %1 carries a drive letter: pack with paths relative to the game "
                        "folder"},
    {"reserva a un dispositivo", "entry %1 has a name Windows keeps for a device (CON, PRN, AUX, "
                                 "NUL, COM1, LPT1, ...): rename the file"},
    {"que Windows lee como otro flujo", "entry %1 has \":\" in its name, which Windows reads as "
                                        "another stream of a file: rename the file"},
    {"que Windows no admite", "entry %1 has a character in its name that Windows does not "
                              "allow: rename the file"},
    {"acaba en punto o en espacio", "entry %1 ends in a dot or a space, which Windows drops from "
                                    "the name: rename the file"},
    {"nombre corto de Windows", "entry %1 has the form of a Windows short name (ABCDEF~1.TXT), "
                                "which can be another file there: rename the file"},
    {"caracteres de control", "entry %1 has control characters in its name: rename the file"},
    {"demasiado largo", "entry %1 has a name too long for the file systems players use: "
                        "shorten it"},
    {"sin nombre legible", "an entry has no readable name: make the archive again with zip"},
    {"no tiene nombre", "entry %1 has no name: make the archive again with zip"},
    {"tipo que no se puede instalar", "entry %1 is a device, pipe or socket, not a file: leave "
                                      "it out"},
    {"no se puede leer (", "entry %1 cannot be read (damaged, or packed with a method the "
                           "updater does not read): make the archive again with zip, which "
                           "deflates"},
    {"no coincide con el directorio", "entry %1 reads one way in the ZIP's directory and "
                                      "another in its own header (an unusual or altered "
                                      "archive): make it again with zip"},
    {"no es la que el directorio pone", "entry %1 reads one way in the ZIP's directory and "
                                        "another in its own header (an unusual or altered "
                                        "archive): make it again with zip"},
    {"está dañada", "the ZIP is damaged or can be read in two ways (cut short, with bytes no "
                    "entry explains, or with records that disagree): make it again with zip "
                    "and test it with unzip -t"},
    {"no es un archivo ZIP completo", "it is not a complete ZIP (cut short, or another "
                                      "format): make it again with zip and test it with unzip "
                                      "-t"},
};

QString entryOf(const QString &spanish)
{
    static const QRegularExpression quoted(QStringLiteral("«(.*?)»"));
    const QRegularExpressionMatch match = quoted.match(spanish);
    return match.hasMatch() ? QStringLiteral("\"%1\"").arg(match.captured(1))
                            : QStringLiteral("(unnamed)");
}

} // namespace

QString notAZip(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const qint64 size = file.size();
    const QByteArray head = file.read(512);
    if (size == 0)
        return QStringLiteral("the file is empty (0 bytes), not a ZIP");
    // An end record alone: a ZIP made of nothing, from a wrong folder or an empty selection.
    if (head.startsWith("PK\x05\x06"))
        return QStringLiteral("it is a ZIP with no entries, an update that installs nothing: zip "
                              "the patch's files (cd into their folder, then zip -r "
                              "../patch.zip .)");
    if (head.startsWith("PK"))
        return QString();
    const struct
    {
        const char *magic;
        const char *what;
    } formats[] = {
        {"\x1f\x8b", "a gzip file (a .tar.gz?)"},
        {"BZh", "a bzip2 file (a .tar.bz2?)"},
        {"\xfd"
         "7zXZ",
         "an xz file (a .tar.xz?)"},
        {"Rar!", "a RAR archive"},
        {"7z\xbc\xaf", "a 7-Zip archive"},
    };
    for (const auto &format : formats) {
        if (head.startsWith(format.magic))
            return QStringLiteral("it is %1, not a ZIP: the updater installs ZIP archives only; "
                                  "pack the files with zip")
                .arg(QLatin1String(format.what));
    }
    if (head.size() > 262 && head.mid(257, 5) == "ustar")
        return QStringLiteral("it is a tar archive, not a ZIP: the updater installs ZIP archives "
                              "only; pack the files with zip");
    const bool text = std::all_of(head.cbegin(), head.cend(), [](char c) {
        return c == '\n' || c == '\r' || c == '\t' || uchar(c) >= 0x20;
    });
    if (text)
        return QStringLiteral("it is text, not a ZIP (it starts \"%1\"): name the ZIP of the "
                              "patch")
            .arg(QString::fromUtf8(head.left(40)).simplified());
    return QStringLiteral("it is not a ZIP (it does not start as one): name the ZIP of the patch");
}

QString explain(const QString &path, const Outcome &refusal)
{
    QString english = notAZip(path);
    for (const Known &known : kKnown) {
        if (!english.isEmpty())
            break;
        if (refusal.message.contains(QString::fromUtf8(known.spanish)))
            english = QString::fromUtf8(known.english);
    }
    if (english.contains(QStringLiteral("%1")))
        english = english.arg(entryOf(refusal.message));
    if (english.isEmpty())
        english = QStringLiteral("the updater refuses it: make the archive again with zip from "
                                 "the patch's folder and test it with unzip -t");
    return QStringLiteral("%1: %2. Players would see \"%3\"").arg(path, english, refusal.message);
}

} // namespace RefusalWords
