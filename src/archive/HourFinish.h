#pragma once

#include "TGzipper.h"
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <atomic>

// The file work of one completed hour. It runs on a worker thread, touches only the hour's files and
// can be repeated after an interruption at any point without losing or doubling a byte.
struct TFinishTask {
    QString capFile; // NAME.cap
    bool gzip = false;
    qint64 gzBefore = -1; // size of NAME.cap.gz when the task was first handed out; -1: there was none
    int gzipLevel = TGzipper::DefaultLevel;
};

// The hash kept as a plain hour's file was written, when it covered the whole file at hand-out.
struct TKnownDigest {
    qint64 bytes = -1; // -1: none
    QByteArray sha256;
};

struct TFinishResult {
    bool done = false;       // false: nothing changed that matters, the task must run again later
    QString finalFile;       // full path as it stands now; empty: the hour has no file
    qint64 bytes = 0;        // uncompressed
    QByteArray sha256;       // hex, of the uncompressed bytes
    bool compressed = false; // this run added a member to NAME.cap.gz
    qint64 compressedFrom = 0;
    qint64 compressedTo = 0;
    QStringList problems; // for the log
};

// Where the bytes to compress wait, moved aside so that late bytes of the same name start a new NAME.cap.
QString ClosingFileOf(const QString& capFile);
QString GzipFileOf(const QString& capFile);

// Syncs the hour's file to the disk; with gzip, compresses NAME.cap.closing into a new member of NAME.cap.gz
// (written aside, read back and checked before it replaces the old one) and removes it; then hashes the
// uncompressed bytes of the file as it stands.
TFinishResult FinishHourFile(const TFinishTask& task, const std::atomic<bool>* cancel = nullptr,
                             const TKnownDigest& known = {});
