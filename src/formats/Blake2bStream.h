#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QIODevice;
struct crypto_generichash_blake2b_state;

// BLAKE2b-512 taken piece by piece as the bytes go by: what a prehashed ("ED") signature covers,
// so that an archive of any size is signed and checked from one pass over it. The one hashing
// loop of the program and of the operator's tool.
class Blake2bStream
{
public:
    // digestBytes: 64 for BLAKE2b-512; an index's entries use 32 (BLAKE2b-256).
    explicit Blake2bStream(int digestBytes = 64);
    ~Blake2bStream();
    Blake2bStream(const Blake2bStream &) = delete;
    Blake2bStream &operator=(const Blake2bStream &) = delete;

    void add(const char *data, qint64 size);
    // Empty when the library could not start: no hash to sign or compare.
    QByteArray finish();

    // The hash of a whole file, read in large blocks; advanced hears the bytes hashed so far.
    static std::optional<QByteArray> ofFile(const QString &path,
                                            const std::function<void(qint64)> &advanced = {},
                                            int digestBytes = 64);
    // The hash of what a device gives up to its end, read in the same blocks, each of which is
    // handed to take too: a copy costs no second read. take returns false to stop there; the
    // hash then covers what was read. Nothing when the device fails to read.
    using BlockTaker = std::function<bool(const char *data, qint64 size)>;
    static std::optional<QByteArray> ofDevice(QIODevice &device, const BlockTaker &take,
                                              int digestBytes = 64);

private:
    std::unique_ptr<crypto_generichash_blake2b_state> m_state; // null: the library did not start
    int m_digestBytes;
};
