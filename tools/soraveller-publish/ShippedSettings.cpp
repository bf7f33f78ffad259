/*
 * Finds out what an archive would change in a player's updater and words the result for the
 * operator. One pass over the ZIP's entries collects the top-level updater executables and the
 * bytes of updater.ini; those bytes then go through Settings::load in a temporary folder, so the
 * bases and keys come from the real parser. The fault and note methods work only from the fields
 * that read filled, so read has to succeed before their answers mean anything.
 */
#include "ShippedSettings.h"

#include "formats/EntryName.h"
#include "formats/Minisign.h"
#include "formats/ZipReader.h"
#include "update/Settings.h"
#include "util/FolderNames.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// What the updater reads of updater.ini, and a little more to tell that it stops there.
constexpr qint64 kIniBytes = (qint64(1) << 20) + 64;

// No value a file would hold: what the file sets nothing over.
constexpr char kUnset[] = "unset-by-the-archive";

// Both sides go through FolderNames::key, so an entry such as "Updater.INI" is matched by the same
// folding as the folder code uses, not byte by byte.
bool isNamed(const QString &component, const QString &name)
{
    return FolderNames::key(component) == FolderNames::key(name);
}

} // namespace

// Lists in shipped are appended to and never cleared, so pass a fresh object. After a failure it
// may be partly filled.
Outcome ShippedSettings::read(const QString &archivePath, ShippedSettings *shipped)
{
    ZipReader reader(archivePath);
    if (!reader.isOpen())
        return Outcome::failure(ErrorKind::Archive, reader.error());
    QByteArray ini;
    for (;;) {
        const ZipReader::Step step = reader.next();
        if (step == ZipReader::Step::End)
            break;
        if (step == ZipReader::Step::Failed)
            return Outcome::failure(ErrorKind::Archive, reader.error());
        if (reader.kind() != ZipReader::Kind::File)
            continue;
        QStringList path;
        // Only a path of one component lies at the top of the game folder: "updater.ini" goes on,
        // "bin/updater.ini" has two and is skipped. A name that EntryName refuses is skipped too,
        // not reported here.
        if (EntryName::split(reader.name(), &path) != Reason::None || path.size() != 1)
            continue;
        if (isNamed(path.first(), QStringLiteral("soraveller")) ||
            isNamed(path.first(), QStringLiteral("soraveller.exe"))) {
            shipped->m_updaters.append(reader.name());
            continue;
        }
        if (!isNamed(path.first(), QStringLiteral("updater.ini")))
            continue;
        // The last one written is the one players keep (the pre-scan refuses two).
        shipped->m_iniName = reader.name();
        ini.clear();
        const bool read = reader.readData([&](const char *data, qint64 size) {
            // Keeps at most 1048576 + 64 = 1048640 bytes, however large the entry is. With chunks
            // of 65536 bytes, sixteen fit whole, the seventeenth gives 64 and later ones give 0.
            // Returning true lets the reader go on to the entry's end.
            ini.append(data, int(std::min(size, kIniBytes - ini.size())));
            return true;
        });
        if (!read)
            return Outcome::failure(ErrorKind::Archive, reader.error());
    }
    // Without an updater.ini the bases and keys stay empty, and that is no fault: baseFault and
    // keyFault test shipsIni before they look at them.
    if (!shipped->shipsIni())
        return Outcome::success();

    // The player's own reading, from a folder that holds the file alone. A key the file leaves
    // out would fall back to what this build has compiled in, which need not be what players'
    // updaters have: a first line of the file's own sets both apart, since the file's own lines
    // come after it and the last line naming a key wins.
    ini.prepend(QByteArray("UpdateServerBase=") + kUnset + "\nPublicKey=" + kUnset + '\n');
    // Removed with its contents when the function returns, so everything needed from it must be
    // copied into shipped before then.
    QTemporaryDir folder;
    QFile file(QDir(folder.path()).filePath(QStringLiteral("updater.ini")));
    if (!folder.isValid() || !file.open(QIODevice::WriteOnly) || file.write(ini) != ini.size())
        return Outcome::failure(ErrorKind::Disk,
                                QStringLiteral("cannot read the archive's updater.ini through a "
                                               "temporary folder"));
    // Closing writes out what QFile still buffers; Settings::load opens the file by itself and
    // could otherwise see it short.
    file.close();
    Settings settings = Settings::load(folder.path());
    shipped->m_bases = settings.bases;
    // A refused base holding the placeholder means the file named no base of its own.
    // m_refusedBase then stays empty, and the placeholder never reaches the operator's message.
    if (!settings.refusedBase.contains(QLatin1String(kUnset)))
        shipped->m_refusedBase = settings.refusedBase;
    if (settings.publicKey != QLatin1String(kUnset))
        shipped->m_keyText = settings.publicKey;
    for (const Minisign::PublicKey &key : Minisign::parsePublicKeys(shipped->m_keyText.toUtf8()))
        shipped->m_keyIds.append(key.keyId);
    return Outcome::success();
}

QString ShippedSettings::baseFault() const
{
    if (!shipsIni())
        return QString();
    const QString what =
        QStringLiteral("%1 in the archive replaces every player's own, and players read ")
            .arg(m_iniName);
    // Tested before the empty list, so one refused base is reported even when others were
    // accepted. The arg call binds to the literal alone, not to the sum, so a percent sign in the
    // entry's name is left as it is.
    if (!m_refusedBase.isEmpty())
        return what + QStringLiteral("its UpdateServerBase as no server (%1): every base must "
                                     "be http:// or https://, as in "
                                     "UpdateServerBase=https://updates.example.org/au/")
                          .arg(m_refusedBase);
    if (m_bases.isEmpty())
        return what + QStringLiteral("no server from it: it must hold the line "
                                     "UpdateServerBase=<the address players fetch updates from, "
                                     "http:// or https://>, or players never hear of an update "
                                     "again");
    if (m_keyIds.isEmpty())
        return what + QStringLiteral("no key from it%1: it must hold the line PublicKey=<the "
                                     "base64 line keygen printed>, or players refuse every "
                                     "update after it")
                          .arg(m_keyText.trimmed().isEmpty() ? QString()
                                                             : QStringLiteral(" (its PublicKey "
                                                                              "holds no key)"));
    return QString();
}

QString ShippedSettings::keyFault(const QByteArray &keyId, const QString &role) const
{
    // An empty keyId means there is no key to compare, so it gives no fault.
    if (!shipsIni() || keyId.isEmpty() || m_keyIds.contains(keyId))
        return QString();
    QStringList listed;
    for (const QByteArray &id : m_keyIds)
        listed << Minisign::keyIdText(id);
    return QStringLiteral("%1 in the archive lists key id(s) %2 in its PublicKey, not %3 (key id "
                          "%4): players who install it refuse every update that key signs. Its "
                          "PublicKey line must list that key too (keys apart by a space)")
        .arg(m_iniName, listed.join(QStringLiteral(", ")), role, Minisign::keyIdText(keyId));
}

QStringList ShippedSettings::notes() const
{
    QStringList lines;
    for (const QString &name : m_updaters)
        lines << QStringLiteral("This update replaces the updater (%1).").arg(name);
    if (shipsIni()) {
        QStringList ids;
        for (const QByteArray &id : m_keyIds)
            ids << Minisign::keyIdText(id);
        lines << QStringLiteral("This update replaces updater.ini: players then fetch from %1 and "
                                "trust key id(s) %2.")
                     .arg(m_bases.join(u' '), ids.join(QStringLiteral(", ")));
    }
    return lines;
}
