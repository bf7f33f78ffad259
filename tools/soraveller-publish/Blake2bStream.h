#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

#include <sodium.h>

// BLAKE2b-512 taken piece by piece as the bytes go by: what a prehashed ("ED") signature covers,
// so that an archive of any size is signed and checked from one pass over it.
class Blake2bStream
{
public:
    Blake2bStream();

    void add(const char *data, qint64 size);
    // Empty when the library could not start: no hash to sign or compare.
    QByteArray finish();

    // The hash of a whole file, read in large blocks; advanced hears the bytes hashed so far.
    static std::optional<QByteArray> ofFile(const QString &path,
                                            const std::function<void(qint64)> &advanced = {});

private:
    bool m_ready = false;
    crypto_generichash_state m_state;
};
