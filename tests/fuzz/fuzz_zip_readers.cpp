#include "transfer/extract/ZipDirectory.h"
#include "transfer/extract/ZipLocals.h"
#include "transfer/extract/SafeExtractor.h"
#include "transfer/extract/ZipReader.h"

#include <QBuffer>
#include <QFile>
#include <QList>
#include <QPair>
#include <QTemporaryDir>

#include <archive_entry.h>

#include <cstdlib>

// The checks read the directory and the local headers; libarchive writes what it walks. When
// both accept an archive, they must agree on it entry by entry: name, order and size, or else
// the pre-scan, which compares the two, must refuse it: nothing the extractor would write may
// differ from what the checks read.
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
    QList<QPair<QByteArray, qint64>> walked; // name, and size when libarchive gives one
    for (;;) {
        const ZipReader::Step step = reader.next();
        if (step == ZipReader::Step::Failed)
            return 0; // libarchive refuses it: nothing would be written
        if (step == ZipReader::Step::End)
            break;
        const bool sized =
            reader.kind() == ZipReader::Kind::File && archive_entry_size_is_set(reader.entry());
        walked.append({reader.rawName(), sized ? archive_entry_size(reader.entry()) : -1});
    }
    bool agree = walked.size() == byPlace.size();
    for (qsizetype i = 0; agree && i < walked.size(); ++i) {
        // libarchive hands back a stored "\" as "/", which names the same place.
        agree = QByteArray(walked[i].first).replace('\\', '/') ==
                    QByteArray(byPlace[i]->name).replace('\\', '/') &&
                (walked[i].second < 0 || quint64(walked[i].second) == byPlace[i]->size);
    }
    if (!agree && SafeExtractor::preScan(path).ok())
        std::abort();
    return 0;
}
