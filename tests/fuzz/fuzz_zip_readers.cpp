#include "formats/Crc32.h"
#include "formats/ZipDirectory.h"
#include "formats/ZipLocals.h"
#include "formats/ZipReader.h"
#include "install/SafeExtractor.h"

#include <QBuffer>
#include <QFile>
#include <QList>
#include <QPair>
#include <QTemporaryDir>

#include <archive_entry.h>

#include <cstdlib>

// The checks read the directory and the local headers; libarchive writes what it walks. When
// both accept an archive, they must agree on it entry by entry: name, order and size, or else
// the pre-scan, which compares the two, must refuse it; and the bytes libarchive hands over must
// be the ones the directory's checksum describes, or else the pre-scan that reads every byte
// (the publisher's) must refuse it: nothing the extractor would write may differ from what the
// checks read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        std::abort();
    const ZipDirectory::Facts facts = ZipDirectory::read(buffer);
    if (!facts.verdict.ok() || !ZipLocals::check(buffer, facts).ok())
        return 0;

    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("input.zip"));
    QFile file(path);
    if (!folder.isValid() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size())
        std::abort();
    file.close();

    const QList<const ZipDirectory::Entry *> byPlace = ZipDirectory::byPlace(facts);
    ZipReader reader(path);
    if (!reader.isOpen())
        return 0;
    struct Walked
    {
        QByteArray name;
        qint64 size = -1; // when libarchive gives one
        quint32 crc = 0;  // of the bytes it hands over
    };
    QList<Walked> walked;
    for (;;) {
        const ZipReader::Step step = reader.next();
        if (step == ZipReader::Step::Failed)
            return 0; // libarchive refuses it: nothing would be written
        if (step == ZipReader::Step::End)
            break;
        const bool file = reader.kind() == ZipReader::Kind::File;
        const bool sized = file && archive_entry_size_is_set(reader.entry());
        Crc32 crc;
        if (file && !reader.probeData(true, &crc))
            return 0; // unreadable to the end: the extraction fails, nothing is placed
        walked.append({reader.rawName(), sized ? archive_entry_size(reader.entry()) : -1,
                       file ? crc.value() : 0});
    }
    bool agree = walked.size() == byPlace.size();
    bool sameBytes = true;
    for (qsizetype i = 0; agree && i < walked.size(); ++i) {
        // libarchive hands back a stored "\" as "/", which names the same place.
        agree = QByteArray(walked[i].name).replace('\\', '/') ==
                    QByteArray(byPlace[i]->name).replace('\\', '/') &&
                (walked[i].size < 0 || quint64(walked[i].size) == byPlace[i]->size);
        if (walked[i].size >= 0 && walked[i].crc != byPlace[i]->crc)
            sameBytes = false;
    }
    if (!agree && SafeExtractor::preScan(path).ok())
        std::abort();
    if (agree && !sameBytes &&
        SafeExtractor::preScan(path, nullptr, SafeExtractor::Depth::Full).ok())
        std::abort();
    return 0;
}
