/*
 * Turns outcome codes and values into the Spanish text the player reads: window captions, button
 * labels, boxes of two strings, progress lines and refusals. It keeps no state, and each function
 * builds its result from its arguments alone, so calls may come in any order. Progress lines open
 * with a mark: "+" for looking or checking, "*" for downloading, "-" for installing, repairing or
 * their good end, "!" for failure. Refusals go through reason(), which picks a sentence by code
 * and wraps most of them in a few shared forms, so one wording change there reaches many messages.
 */
#include "util/PlayerWords.h"

namespace {

// The forms the refusals share, each put together as it always has been.
QString entry(const QStringList &details, const QString &what)
{
    // Both values go in with a single arg() call, which replaces the markers in one pass. Chained
    // calls would look for markers inside the name too: an entry called "a%2.txt" would then
    // swallow the second text. value(0) gives an empty string for an empty list instead of
    // failing. No full stop is added here, so what must end its own sentence.
    return QStringLiteral("La entrada «%1» %2").arg(details.value(0), what);
}

QString damaged(const QString &what)
{
    // The colon and the full stop come from this form, so what starts in lower case and carries no
    // final stop.
    return QStringLiteral("La actualización está dañada: %1.").arg(what);
}

QString disagrees(const QStringList &details, const QString &what)
{
    // Two layers: the difference goes inside the parentheses first, then entry() puts the name in
    // front. {"a.txt"} with "otro nombre" gives "La entrada «a.txt» no coincide con el directorio
    // de la actualización (otro nombre)." The closing stop is part of this form, so what is a bare
    // phrase.
    return entry(
        details,
        QStringLiteral("no coincide con el directorio de la actualización (%1).").arg(what));
}

QString entryDamaged(const QStringList &details, const QString &what)
{
    // Same layering as disagrees(): what is a bare phrase for the parentheses, and the stop after
    // them is added here.
    return entry(details, QStringLiteral("está dañada (%1).").arg(what));
}

QString notTheIndexed(const QString &what)
{
    // For faults of the index as a whole. An entry's name, where one matters, is already inside
    // what, because this form does not go through entry().
    return QStringLiteral("El índice no corresponde a la actualización: %1.").arg(what);
}

} // namespace

namespace PlayerWords {

QString programTitle()
{
    return QStringLiteral("Soraveller");
}

QString startingProgram()
{
    return QStringLiteral("Iniciando programa");
}

QString countCaption()
{
    return QStringLiteral("Numero de archivos:");
}

QString yesButton()
{
    return QStringLiteral("Sí");
}

QString noButton()
{
    return QStringLiteral("No");
}

QString okButton()
{
    return QStringLiteral("Aceptar");
}

// The first string says what went wrong, the second what the player can do about it. The problem
// is the one Platform::startDetached() settles on, and folderLength is used for PathTooLong alone.
ClientNotStarted clientNotStarted(Platform::StartProblem problem, qsizetype folderLength)
{
    const QString cannot = QStringLiteral("No se pudo iniciar el cliente: ");
    // There is no default label, so a compiler that checks enum switches can point out a new
    // StartProblem that has no words yet.
    switch (problem) {
    case Platform::StartProblem::None:
        break;
    case Platform::StartProblem::Missing:
        return {cannot + QStringLiteral("no se encuentra Torvessa.exe en la carpeta del juego."),
                QStringLiteral("Vuelva a instalar el juego, o recupere Torvessa.exe si su "
                               "antivirus lo ha retirado.")};
    // startDetached() also reports this when a folder stands at the program's path, not just for a
    // file the system cannot run.
    case Platform::StartProblem::NotAProgram:
        return {cannot + QStringLiteral("Torvessa.exe está dañado o no es un programa que el "
                                        "sistema pueda ejecutar."),
                QStringLiteral("Vuelva a instalar el juego.")};
    // The limit applies to the whole program path as well as to the folder. A folder of 250
    // characters plus 13 for the backslash and the program's name makes 263, which is not below
    // MAX_PATH (260), so the number shown can itself be under the limit. arg() binds before +, so
    // it fills the marker in this literal and not in the shared beginning.
    case Platform::StartProblem::PathTooLong:
        return {cannot + QStringLiteral("la ruta de la carpeta del juego es demasiado larga "
                                        "(%1 caracteres) para que el sistema inicie programas "
                                        "desde ella.")
                             .arg(folderLength),
                QStringLiteral("Mueva la carpeta del juego a una ruta más corta, por ejemplo más "
                               "cerca de la raíz del disco, y vuelva a abrir el Soraveller.")};
    // The remainder: startDetached() answers this for failures it cannot place under the other
    // problems, so the advice covers both the antivirus and the user's rights.
    case Platform::StartProblem::Refused:
        return {cannot + QStringLiteral("el sistema no ha permitido ejecutar Torvessa.exe."),
                QStringLiteral("Compruebe que su antivirus no lo bloquea y que su usuario puede "
                               "ejecutar programas en la carpeta del juego.")};
    }
    // Reached for None: both strings are empty, as there is nothing to tell.
    return {};
}

QString problemLine(const QString &reason)
{
    return QStringLiteral("! %1").arg(reason);
}

QString found(const QString &count)
{
    // The count arrives as text, so its formatting is the caller's. The sentence is plural
    // whatever the number.
    return QStringLiteral("+ Se han encontrado %1 actualizaciones para descargar.").arg(count);
}

Box upToDate()
{
    return {QStringLiteral("No necesita actualizar"),
            QStringLiteral("Todas las actualizaciones están al día")};
}

Box pendingUpdates()
{
    return {QStringLiteral("Actualacion pendiente"),
            QStringLiteral("Desea bajar las actualizaciones?")};
}

Box runClient()
{
    return {QStringLiteral("Ejecutar Cliente?"),
            QStringLiteral("Desea cerrar el Soraveller y ejecutar el Cliente?")};
}

QString startingDownloads()
{
    return QStringLiteral("Iniciando descargas");
}

QString downloading(const QString &number)
{
    return QStringLiteral("* Descargando actualizacion numero %1").arg(number);
}

QString installing(const QString &number)
{
    return QStringLiteral("- Instalando actualizacion numero %1").arg(number);
}

QString installed(const QString &number)
{
    return QStringLiteral("- Actualizacion numero %1 ha sido instalada").arg(number);
}

QString downloadFailed(const QString &number)
{
    return QStringLiteral("! Error al descargar la actualizacion numero %1").arg(number);
}

QString installFailed(const QString &number)
{
    return QStringLiteral("! Error al instalar la actualizacion numero %1").arg(number);
}

QString notAuthentic(const QString &reason)
{
    return QStringLiteral("Unzip: %1").arg(reason);
}

QString reason(Reason reason, const QStringList &details)
{
    // What the details mean depends on the reason. For the entry forms the first is the entry's
    // name and the second a cause, a character, a method or another name; for the whole archive
    // they may be a cause or two counts. A missing one reads as empty, so a short list leaves a
    // gap in the sentence but does not fail.
    const QString first = details.value(0);
    const QString second = details.value(1);
    switch (reason) {
    case Reason::None:
    // Neither of these is a refusal; both fall through to the empty string at the end.
    case Reason::Count:
        break;
    case Reason::NotACompleteZip:
        return QStringLiteral("La actualización no es un archivo ZIP completo (%1).").arg(first);
    case Reason::ArchiveDamaged:
        return QStringLiteral("La actualización está dañada (%1).").arg(first);
    case Reason::ArchiveUnreadable:
        return QStringLiteral("La actualización no se puede leer (%1).").arg(first);
    case Reason::UnreadableName:
        return QStringLiteral("La actualización tiene una entrada sin nombre legible.");
    case Reason::ArchiveChanged:
        return QStringLiteral("La actualización ha cambiado durante la instalación.");
    // Order matters: first the number the directory states, then the number read. {"12", "11"}
    // gives "su directorio cuenta 12 entradas y se leen 11".
    case Reason::EntryCountDiffers:
        return damaged(
            QStringLiteral("su directorio cuenta %1 entradas y se leen %2").arg(first, second));
    case Reason::TooLarge:
        return QStringLiteral("La actualizacion es mayor de lo permitido");
    case Reason::BytesAfterEnd:
        return damaged(QStringLiteral("hay bytes sin explicar tras su registro final"));
    case Reason::NoEndRecord:
        return damaged(QStringLiteral("no tiene el registro final del directorio"));
    // The end record closes with a comment of free length. Records inside it would let two readers
    // settle on different directories for the same bytes.
    case Reason::CommentHoldsRecords:
        return damaged(QStringLiteral("el comentario de su registro final lleva registros de un "
                                      "archivo ZIP"));
    // In a ZIP, end record fields too small for their value are filled with ones and send the
    // reader to the Zip64 record.
    case Reason::Zip64Missing:
        return damaged(QStringLiteral("el registro final remite a un registro Zip64 que no tiene"));
    case Reason::Zip64Invalid:
        return damaged(QStringLiteral("su registro Zip64 no es válido"));
    case Reason::SeveralDisks:
        return damaged(QStringLiteral("dice ocupar más de un disco"));
    case Reason::Zip64Disagrees:
        return damaged(QStringLiteral("su registro final y su registro Zip64 no coinciden"));
    // The end record holds the entries on this disk and the entries in total; an archive on a
    // single disk must give the same number twice.
    case Reason::TwoEntryCounts:
        return damaged(QStringLiteral("su registro final cuenta dos números de entradas"));
    case Reason::DirectoryMisplaced:
        return damaged(QStringLiteral("su directorio no cabe donde dice estar"));
    case Reason::DirectoryCut:
        return damaged(QStringLiteral("su directorio no se puede leer entero"));
    // Fewer entries than the end record counts; DirectoryLong is the opposite case, with directory
    // left over after the counted ones.
    case Reason::DirectoryShort:
        return damaged(QStringLiteral("su directorio tiene menos entradas de las que cuenta su "
                                      "registro final"));
    case Reason::DirectoryEntryOverruns:
        return damaged(QStringLiteral("una entrada pasa del final de su directorio"));
    case Reason::EntryUnplaced:
        return damaged(QStringLiteral("la entrada «%1» no dice dónde está").arg(first));
    case Reason::DirectoryLong:
        return damaged(
            QStringLiteral("su directorio tiene más de lo que cuenta su registro final"));
    case Reason::ZipInFront:
        return damaged(QStringLiteral("lleva otro archivo ZIP delante del suyo"));
    case Reason::BytesBeforeDirectory:
        return damaged(QStringLiteral("hay bytes sin explicar antes de su directorio"));
    // From here to LocalOtherDescriptor the entry's own header or place in the archive is at odds
    // with the directory. All of them go through disagrees(), so the first detail must be the
    // entry's name.
    case Reason::LocalOverlaps:
        return disagrees(details, QStringLiteral("se solapa con otra entrada"));
    case Reason::LocalGapBefore:
        return disagrees(details, QStringLiteral("hay bytes sin explicar antes de ella"));
    case Reason::LocalHeaderMissing:
        return disagrees(details, QStringLiteral("su cabecera no está donde dice"));
    case Reason::LocalOtherName:
        return disagrees(details, QStringLiteral("otro nombre"));
    case Reason::LocalHeaderCut:
        return disagrees(details, QStringLiteral("cabecera cortada"));
    case Reason::LocalOtherFlags:
        return disagrees(details, QStringLiteral("otros indicadores"));
    case Reason::LocalOtherMethod:
        return disagrees(details, QStringLiteral("otro método"));
    case Reason::LocalLinkInOne:
        return disagrees(details, QStringLiteral("un enlace en una sola cabecera"));
    case Reason::LocalOtherSizes:
        return disagrees(details, QStringLiteral("otros tamaños o suma de control"));
    // A data descriptor follows an entry's data and carries the checksum and sizes when the local
    // header could not.
    case Reason::LocalOtherDescriptor:
        return disagrees(details, QStringLiteral("su descriptor de datos no es el suyo"));
    case Reason::Link:
        return entry(details,
                     QStringLiteral("es un enlace; las actualizaciones no pueden llevar enlaces."));
    case Reason::NotAFileKind:
        return entry(details, QStringLiteral("es de un tipo que no se puede instalar."));
    case Reason::OwnPlace:
        return entry(details, QStringLiteral("ocupa el lugar de un archivo del actualizador."));
    case Reason::Encrypted:
        return entry(details, QStringLiteral("está cifrada y no se instala sin contraseña."));
    case Reason::EntryUnreadable:
        return entry(details, QStringLiteral("no se puede leer (%1).").arg(second));
    case Reason::NotTheDirectorys:
        return entry(details, QStringLiteral("no es la que el directorio pone en su lugar."));
    case Reason::AbsolutePath:
        return entry(details, QStringLiteral("tiene una ruta absoluta."));
    case Reason::DriveLetter:
        return entry(details, QStringLiteral("lleva una letra de unidad."));
    case Reason::NameTooLong:
        return entry(details, QStringLiteral("tiene un nombre demasiado largo."));
    case Reason::ClimbsOut:
        return entry(details, QStringLiteral("sale de la carpeta con \"..\"."));
    case Reason::ControlCharacters:
        return entry(details, QStringLiteral("tiene caracteres de control en el nombre."));
    // Names such as NUL or COM1 reach a device instead of a file.
    case Reason::DeviceName:
        return entry(details,
                     QStringLiteral("tiene un nombre que Windows reserva a un dispositivo."));
    // On NTFS "a.txt:b" means the stream b of a.txt, not a file of that name.
    case Reason::StreamName:
        return entry(details, QStringLiteral("lleva \":\" en el nombre, que Windows lee como otro "
                                             "flujo de datos."));
    // Here the second detail is the offending character itself.
    case Reason::ForbiddenCharacter:
        return entry(
            details,
            QStringLiteral("lleva \"%1\" en el nombre, que Windows no admite.").arg(second));
    // Windows drops these endings, so "a.txt." would land on "a.txt", another entry's name
    // perhaps.
    case Reason::TrailingDotOrSpace:
        return entry(details,
                     QStringLiteral("acaba en punto o en espacio, que Windows quita del nombre."));
    // A name like "PROGRA~1" may be the 8.3 alias of a file with a longer name.
    case Reason::ShortNameForm:
        return entry(details, QStringLiteral("tiene la forma de un nombre corto de Windows, que "
                                             "puede ser otro archivo."));
    case Reason::NoName:
        return entry(details, QStringLiteral("no tiene nombre."));
    // The cause comes from the caller as the second detail; the reasons after this one that share
    // the form have fixed phrases.
    case Reason::EntryDamaged:
        return entryDamaged(details, second);
    case Reason::MoreDataThanDeclared:
        return entryDamaged(details, QStringLiteral("más datos de los que declara"));
    case Reason::SpanEndsEarly:
        return entryDamaged(details, QStringLiteral("sus datos terminan antes de tiempo"));
    case Reason::SpanTrailingData:
        return entryDamaged(details, QStringLiteral("sobran datos tras los comprimidos"));
    case Reason::SpanIncomplete:
        return entryDamaged(details, QStringLiteral("su parte descargada no está completa"));
    case Reason::SpanHeadMismatch:
        return entryDamaged(details, QStringLiteral("su cabecera no cuadra con el índice"));
    case Reason::NotTheIndexed:
        return entry(details, QStringLiteral("no es la que el índice firmado describe."));
    case Reason::ChangedWhileRead:
        return entry(details, QStringLiteral("cambió mientras se leía."));
    case Reason::FolderWithData:
        return entry(details, QStringLiteral("es una carpeta con datos; no se puede instalar."));
    case Reason::NoSpanMethod:
        return entry(details,
                     QStringLiteral("no se puede leer por partes (método %1).").arg(second));
    case Reason::NeedsFolderAtFile:
        return entry(details, QStringLiteral("necesita una carpeta donde hay un archivo."));
    case Reason::ThroughLink:
        return entry(details, QStringLiteral("pasa por un enlace de la carpeta de destino."));
    case Reason::AtFolder:
        return entry(details, QStringLiteral("ocupa el lugar de una carpeta."));
    case Reason::AtNonFile:
        return entry(details, QStringLiteral("ocupa el lugar de algo que no es un archivo."));
    // The earlier name is filled in before entry() adds the current one. As entry() does not
    // rescan what it inserts, a "%1" in either name stays as written.
    case Reason::WrittenTwice:
        return entry(details, QStringLiteral("repite la entrada «%1»: la actualización escribe el "
                                             "mismo nombre dos veces.")
                                  .arg(second));
    case Reason::NeedsFolderAtOwnFile:
        return entry(details, QStringLiteral(
                                  "necesita una carpeta donde está un archivo del actualizador."));
    case Reason::Irreplaceable:
        return entry(details,
                     QStringLiteral("reemplazaría un archivo que no se puede reemplazar."));
    case Reason::PathTooLongHere:
        return entry(details, QStringLiteral("tiene una ruta demasiado larga para esta carpeta."));
    case Reason::NotWritten:
        return entry(details, QStringLiteral("no se pudo escribir."));
    case Reason::WriteFailed:
        return entry(details, QStringLiteral("no se pudo escribir (%1).").arg(second));
    case Reason::FolderNotMade:
        return entry(details, QStringLiteral("no se pudo escribir (no se pudo crear su carpeta)."));
    case Reason::NoSpace:
        return QStringLiteral("No queda espacio en el disco para la actualizacion");
    case Reason::GaveWay:
        return QStringLiteral("Descarga detenida: la instalacion en curso necesita el espacio del "
                              "disco");
    case Reason::IndexStartsElsewhere:
        return notTheIndexed(QStringLiteral("«%1» no empieza donde dice").arg(first));
    case Reason::IndexHeadDiffers:
        return notTheIndexed(QStringLiteral("la cabecera de «%1» dice otra cosa").arg(first));
    case Reason::IndexSpanDiffers:
        return notTheIndexed(QStringLiteral("los bytes de «%1» no son los firmados").arg(first));
    case Reason::IndexSizeDiffers:
        return notTheIndexed(
            QStringLiteral("indexa %1 bytes y la actualización tiene %2").arg(first, second));
    case Reason::IndexOtherBytes:
        return notTheIndexed(QStringLiteral("indexa otros bytes"));
    }
    // An empty string means there is no reason to show. It also covers a value outside the
    // enumerators, which the switch would pass over.
    return QString();
}

QString verifyingFiles()
{
    return QStringLiteral("+ Verificando los archivos del juego");
}

QString allFilesCorrect()
{
    return QStringLiteral("- Todos los archivos estan correctos");
}

QString cannotVerifyWithoutIndex(const QString &number)
{
    return QStringLiteral("! No se pueden verificar los archivos sin el indice de la "
                          "actualizacion numero %1")
        .arg(number);
}

QString downloadingRepairs(qsizetype files)
{
    // The plain %1 marker prints the number without group separators: 12000 stays "12000".
    return QStringLiteral("* Descargando %1 archivos para reparar").arg(files);
}

QString repairing(qsizetype files)
{
    return QStringLiteral("- Reparando %1 archivos").arg(files);
}

QString repaired()
{
    return QStringLiteral("- Los archivos han sido reparados");
}

QString repairFailed()
{
    return QStringLiteral("! Error al reparar los archivos");
}

} // namespace PlayerWords
