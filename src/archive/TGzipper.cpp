/*
 * Reads and writes gzip files of one or more members, and hashes plain files. Inflate uses zlib to
 * stream all members as one run of bytes; WriteWithMember copies an existing file unchanged and
 * appends the source, compressed by libdeflate. Both can feed uncompressed bytes to a caller's
 * hash, so that what went in can be compared with what reads back. The loops check the cancel flag
 * between blocks and then fail with the error "cancelled".
 */
#include "TGzipper.h"

#include <QByteArray>
#include <QFile>
#include <libdeflate.h>
#include <memory>
#include <zlib.h>

#include "Files.h"

namespace {
constexpr qint64 Block = 256 * 1024;
// 15 is zlib's largest window; adding 16 makes it accept only the gzip format.
constexpr int GzipWindowBits = 15 + 16;

bool Cancelled(const std::atomic<bool>* cancel) {
    // A null flag means the work cannot be cancelled. Relaxed order is enough, as only the flag
    // itself is read.
    return cancel && cancel->load(std::memory_order_relaxed);
}

Bytef* Bytes(QByteArray& buffer) {
    return reinterpret_cast<Bytef*>(buffer.data());
}

QString ZlibText(const z_stream& zs, int rc) {
    return zs.msg ? QString::fromLatin1(zs.msg) : QStringLiteral("zlib error %1").arg(rc);
}
} // namespace

bool TGzipper::Inflate(const QString& gzPath, TSha256* hash, qint64& bytes, QString& error,
                       const std::atomic<bool>* cancel) {
    bytes = 0;
    QFile in(gzPath);
    if (!in.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot open ") + gzPath + QStringLiteral(": ") + in.errorString();
        return false;
    }
    z_stream zs{};
    if (inflateInit2(&zs, GzipWindowBits) != Z_OK) {
        error = QStringLiteral("cannot start zlib");
        return false;
    }
    // Frees zlib's state on each return below.
    struct TEnd {
        z_stream* zs;
        ~TEnd() { inflateEnd(zs); }
    } end{&zs};

    QByteArray input(Block, Qt::Uninitialized);
    QByteArray output(Block, Qt::Uninitialized);
    bool eof = false;
    bool inMember = false;
    bool anyMember = false;
    for (;;) {
        // Refilled only when the input is used up, as one block can hold the end of a member and
        // the start of the next.
        if (zs.avail_in == 0 && !eof) {
            if (Cancelled(cancel)) {
                error = QStringLiteral("cancelled");
                return false;
            }
            const qint64 n = in.read(input.data(), Block);
            if (n < 0) {
                error = QStringLiteral("cannot read ") + gzPath + QStringLiteral(": ") + in.errorString();
                return false;
            }
            eof = n == 0;
            zs.next_in = Bytes(input);
            zs.avail_in = static_cast<uInt>(n);
        }
        // The only good end: input used up and no member begun. Inside a member the loop goes on,
        // so inflate can still give out what it holds.
        if (zs.avail_in == 0 && eof && !inMember)
            break;
        // Set before inflate, so bytes after the last member count as a new one and fail unless
        // they are gzip.
        inMember = true;
        anyMember = true;
        zs.next_out = Bytes(output);
        zs.avail_out = static_cast<uInt>(Block);
        const int rc = inflate(&zs, Z_NO_FLUSH);
        const qint64 produced = Block - zs.avail_out;
        if (produced > 0) {
            if (hash)
                hash->addData(QByteArrayView(output.constData(), produced));
            bytes += produced;
        }
        if (rc == Z_STREAM_END) {
            // Concatenated members read as one stream.
            inMember = false;
            // Keeps the unread input and readies the stream for the next header. Members of 1000
            // and 500 bytes give a count of 1500.
            inflateReset(&zs);
        } else if (rc == Z_BUF_ERROR && eof && zs.avail_in == 0) {
            error = gzPath + QStringLiteral(" ends in the middle of a member");
            return false;
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            error = gzPath + QStringLiteral(" is not valid gzip: ") + ZlibText(zs, rc);
            return false;
        }
    }
    if (!anyMember) {
        // A file of no bytes is refused, while a member holding no bytes is accepted and counts 0.
        error = gzPath + QStringLiteral(" is empty");
        return false;
    }
    return true;
}

bool TGzipper::WriteWithMember(const QString& existingGz, const QString& source, qint64 size, const QString& target,
                               TSha256* hash, QString& error, const std::atomic<bool>* cancel, int level) {
    // A failure after this leaves the target partly written; Compress removes it.
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = QStringLiteral("cannot create ") + target + QStringLiteral(": ") + out.errorString();
        return false;
    }
    QByteArray input(Block, Qt::Uninitialized);
    auto writeOut = [&](const char* data, qint64 n) {
        if (out.write(data, n) == n)
            return true;
        error = QStringLiteral("cannot write ") + target + QStringLiteral(": ") + out.errorString();
        return false;
    };
    if (!existingGz.isEmpty()) {
        QFile old(existingGz);
        if (!old.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot open ") + existingGz + QStringLiteral(": ") + old.errorString();
            return false;
        }
        for (;;) {
            if (Cancelled(cancel)) {
                error = QStringLiteral("cancelled");
                return false;
            }
            // Copied without inflating and without feeding the hash: a caller wanting the hash of
            // the whole content must have put the old bytes in before.
            const qint64 n = old.read(input.data(), Block);
            if (n < 0) {
                error = QStringLiteral("cannot read ") + existingGz + QStringLiteral(": ") + old.errorString();
                return false;
            }
            if (n == 0)
                break;
            if (!writeOut(input.constData(), n))
                return false;
        }
    }

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot open ") + source + QStringLiteral(": ") + in.errorString();
        return false;
    }
    // Freed on each return. A level out of range is moved to the nearest end.
    const std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
        libdeflate_alloc_compressor(qBound(MinLevel, level, MaxLevel)), &libdeflate_free_compressor);
    if (!compressor) {
        error = QStringLiteral("cannot start the compressor");
        return false;
    }
    // libdeflate compresses a whole buffer in one call, so a large source is cut into members: 2.5
    // times MemberBytes gives three. The 1 keeps the buffer from having no bytes when the source
    // is empty.
    const qint64 member = qMin(MemberBytes, qMax<qint64>(size, 1));
    QByteArray block(member, Qt::Uninitialized);
    // The bound covers the worst case of a full member, and so a shorter last one too.
    QByteArray output(static_cast<qsizetype>(libdeflate_gzip_compress_bound(compressor.get(), member)),
                      Qt::Uninitialized);
    qint64 left = size;
    // An empty source still gets its one (empty) member, so the file reads as gzip.
    do {
        if (Cancelled(cancel)) {
            error = QStringLiteral("cancelled");
            return false;
        }
        const qint64 want = qMin(member, left);
        qint64 got = 0;
        // A read may return less than asked. Reaching the end early means the source is shorter
        // than size; bytes past size are not read.
        while (got < want) {
            const qint64 n = in.read(block.data() + got, want - got);
            if (n <= 0) {
                error = QStringLiteral("cannot read ") + source + QStringLiteral(": ") +
                        (n < 0 ? in.errorString() : QStringLiteral("shorter than expected"));
                return false;
            }
            got += n;
        }
        left -= got;
        if (hash && got > 0)
            hash->addData(QByteArrayView(block.constData(), got));
        const size_t packed = libdeflate_gzip_compress(compressor.get(), block.constData(), static_cast<size_t>(got),
                                                       output.data(), static_cast<size_t>(output.size()));
        if (packed == 0) {
            error = QStringLiteral("cannot compress ") + source;
            return false;
        }
        if (!writeOut(output.constData(), static_cast<qint64>(packed)))
            return false;
    } while (left > 0);
    // flush hands Qt's buffer to the system first; a sync without it would miss those bytes.
    if (!out.flush() || !SyncData(out.handle())) {
        error = QStringLiteral("cannot write ") + target + QStringLiteral(" to the disk");
        return false;
    }
    out.close();
    // close returns nothing, so a failure shows only in the error state.
    if (out.error() != QFileDevice::NoError) {
        error = QStringLiteral("cannot close ") + target + QStringLiteral(": ") + out.errorString();
        return false;
    }
    return true;
}

qint64 TGzipper::HashFile(const QString& file, TSha256& hash, QString& error, const std::atomic<bool>* cancel) {
    qint64 fed = 0;
    // -1 tells a failure from an empty file, which gives 0.
    return HashFileFrom(file, 0, hash, fed, error, cancel) ? fed : -1;
}

// Continues a hash that must already hold the bytes before from. With 1000 bytes hashed and a file
// of 1500, from = 1000 adds 500 to fed, which is not reset here.
bool TGzipper::HashFileFrom(const QString& file, qint64 from, TSha256& hash, qint64& fed, QString& error,
                            const std::atomic<bool>* cancel) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly) || !in.seek(from)) {
        error = QStringLiteral("cannot open ") + file + QStringLiteral(": ") + in.errorString();
        return false;
    }
    QByteArray buffer(Block, Qt::Uninitialized);
    for (;;) {
        if (Cancelled(cancel)) {
            error = QStringLiteral("cancelled");
            return false;
        }
        const qint64 n = in.read(buffer.data(), Block);
        if (n < 0) {
            error = QStringLiteral("cannot read ") + file + QStringLiteral(": ") + in.errorString();
            return false;
        }
        if (n == 0)
            return true;
        hash.addData(QByteArrayView(buffer.constData(), n));
        // Counted along with the hash, so after a failed read fed still tells how far the hash
        // reaches.
        fed += n;
    }
}
