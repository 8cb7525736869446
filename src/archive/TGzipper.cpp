#include "TGzipper.h"

#include <QByteArray>
#include <QFile>
#include <unistd.h>
#include <zlib.h>

namespace {
constexpr qint64 Block = 256 * 1024;
constexpr int GzipWindowBits = 15 + 16;

bool Cancelled(const std::atomic<bool>* cancel) {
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
        if (zs.avail_in == 0 && eof && !inMember)
            break;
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
        error = gzPath + QStringLiteral(" is empty");
        return false;
    }
    return true;
}

bool TGzipper::WriteWithMember(const QString& existingGz, const QString& source, qint64 size, const QString& target,
                               TSha256* hash, QString& error, const std::atomic<bool>* cancel) {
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
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, GzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        error = QStringLiteral("cannot start zlib");
        return false;
    }
    struct TEnd {
        z_stream* zs;
        ~TEnd() { deflateEnd(zs); }
    } end{&zs};
    QByteArray output(Block, Qt::Uninitialized);
    qint64 left = size;
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        if (Cancelled(cancel)) {
            error = QStringLiteral("cancelled");
            return false;
        }
        const qint64 n = left > 0 ? in.read(input.data(), qMin(Block, left)) : 0;
        if (n < 0 || (n == 0 && left > 0)) {
            error = QStringLiteral("cannot read ") + source + QStringLiteral(": ") +
                    (n < 0 ? in.errorString() : QStringLiteral("shorter than expected"));
            return false;
        }
        left -= n;
        if (hash && n > 0)
            hash->addData(QByteArrayView(input.constData(), n));
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = Bytes(input);
        zs.avail_in = static_cast<uInt>(n);
        do {
            zs.next_out = Bytes(output);
            zs.avail_out = static_cast<uInt>(Block);
            const int rc = deflate(&zs, flush);
            if (rc == Z_STREAM_ERROR) {
                error = ZlibText(zs, rc);
                return false;
            }
            if (!writeOut(output.constData(), Block - zs.avail_out))
                return false;
        } while (zs.avail_out == 0);
    }
    if (!out.flush() || ::fdatasync(out.handle()) != 0) {
        error = QStringLiteral("cannot write ") + target + QStringLiteral(" to the disk");
        return false;
    }
    out.close();
    if (out.error() != QFileDevice::NoError) {
        error = QStringLiteral("cannot close ") + target + QStringLiteral(": ") + out.errorString();
        return false;
    }
    return true;
}

qint64 TGzipper::HashFile(const QString& file, TSha256& hash, QString& error, const std::atomic<bool>* cancel) {
    qint64 fed = 0;
    return HashFileFrom(file, 0, hash, fed, error, cancel) ? fed : -1;
}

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
        fed += n;
    }
}
