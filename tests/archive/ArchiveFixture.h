#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include "TDateTime.h"
#include "support/QtPrinters.h"

// A folder of its own per test, with the file helpers the archive tests share.
class ArchiveFolder : public ::testing::Test {
protected:
    QString Path(const QString& name) const { return dir.filePath(name); }

    static void Write(const QString& path, const QByteArray& bytes, bool append = false) {
        QFile file(path);
        ASSERT_TRUE(file.open(append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate))
            << path.toStdString();
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    static QByteArray Read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static QByteArray Sha256Hex(const QByteArray& bytes) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    }
    // Every member, through zlib's own gzip reader; empty with ok false when it fails.
    static QByteArray Gunzip(const QString& path, bool* ok = nullptr) {
        QByteArray out;
        gzFile gz = gzopen(QFile::encodeName(path).constData(), "rb");
        bool good = gz != nullptr;
        if (gz) {
            char buffer[65536];
            int n = 0;
            while ((n = gzread(gz, buffer, sizeof buffer)) > 0)
                out.append(buffer, n);
            int err = Z_OK;
            gzerror(gz, &err);
            good = n == 0 && err == Z_OK;
            gzclose(gz);
        }
        if (ok)
            *ok = good;
        return good ? out : QByteArray();
    }
    // Number of gzip members, found by inflating one after the other; -1 when one of them is broken.
    static int Members(const QString& path) {
        const QByteArray bytes = Read(path);
        int members = 0;
        qsizetype at = 0;
        while (at < bytes.size()) {
            z_stream zs{};
            if (inflateInit2(&zs, 15 + 16) != Z_OK)
                return -1;
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData() + at));
            zs.avail_in = static_cast<uInt>(bytes.size() - at);
            char out[65536];
            int rc = Z_OK;
            do {
                zs.next_out = reinterpret_cast<Bytef*>(out);
                zs.avail_out = sizeof out;
                rc = inflate(&zs, Z_NO_FLUSH);
            } while (rc == Z_OK);
            const qsizetype used = bytes.size() - at - zs.avail_in;
            inflateEnd(&zs);
            if (rc != Z_STREAM_END)
                return -1;
            at += used;
            ++members;
        }
        return members;
    }
    static QList<QJsonObject> Records(const QString& path) {
        QList<QJsonObject> records;
        for (const QByteArray& line : Read(path).split('\n'))
            if (!line.isEmpty())
                records << QJsonDocument::fromJson(line).object();
        return records;
    }
    static void SetModified(const QString& path, qint64 secondsSinceEpoch) {
        struct timespec times[2] = {{secondsSinceEpoch, 0}, {secondsSinceEpoch, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    }

    QTemporaryDir dir;
};

// Bytes of every value in a reproducible order, so a lost, doubled or moved byte shows.
inline QByteArray Pattern(qsizetype size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char& byte : bytes)
        byte = static_cast<char>(random.generate() >> 24);
    return bytes;
}

// GPS date-time of a calendar instant, for tests that place events in hours.
inline TDateTime Gps(int year, int month, int day, int hour, int minute = 0, int second = 0, int msec = 0) {
    return EncodeDateTime(year, month, day, hour, minute, second, msec);
}
