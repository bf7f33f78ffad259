#include "util/PlayerWords.h"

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

ClientNotStarted clientNotStarted(Platform::StartProblem problem, qsizetype folderLength)
{
    const QString cannot = QStringLiteral("No se pudo iniciar el cliente: ");
    switch (problem) {
    case Platform::StartProblem::None:
        break;
    case Platform::StartProblem::Missing:
        return {cannot + QStringLiteral("no se encuentra Torvessa.exe en la carpeta del juego."),
                QStringLiteral("Vuelva a instalar el juego, o recupere Torvessa.exe si su "
                               "antivirus lo ha retirado.")};
    case Platform::StartProblem::NotAProgram:
        return {cannot + QStringLiteral("Torvessa.exe está dañado o no es un programa que el "
                                        "sistema pueda ejecutar."),
                QStringLiteral("Vuelva a instalar el juego.")};
    case Platform::StartProblem::PathTooLong:
        return {cannot + QStringLiteral("la ruta de la carpeta del juego es demasiado larga "
                                        "(%1 caracteres) para que el sistema inicie programas "
                                        "desde ella.")
                             .arg(folderLength),
                QStringLiteral("Mueva la carpeta del juego a una ruta más corta, por ejemplo más "
                               "cerca de la raíz del disco, y vuelva a abrir el Soraveller.")};
    case Platform::StartProblem::Refused:
        return {cannot + QStringLiteral("el sistema no ha permitido ejecutar Torvessa.exe."),
                QStringLiteral("Compruebe que su antivirus no lo bloquea y que su usuario puede "
                               "ejecutar programas en la carpeta del juego.")};
    }
    return {};
}

QString problemLine(const QString &reason)
{
    return QStringLiteral("! %1").arg(reason);
}

QString found(const QString &count)
{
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
