#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryFile>
#include <cstdio>
#include <unistd.h>

// Sends what the program writes to stdout or stderr into a file for as long as it lives.
class CapturedStream {
public:
    explicit CapturedStream(FILE* stream) : FStream(stream), FFd(fileno(stream)) {
        FFile.open();
        std::fflush(FStream);
        FSaved = ::dup(FFd);
        ::dup2(FFile.handle(), FFd);
    }
    ~CapturedStream() { Restore(); }
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

    // Everything written so far.
    QByteArray Text() {
        std::fflush(FStream);
        QFile reader(FFile.fileName());
        return reader.open(QIODevice::ReadOnly) ? reader.readAll() : QByteArray();
    }

private:
    void Restore() {
        if (FSaved < 0)
            return;
        std::fflush(FStream);
        ::dup2(FSaved, FFd);
        ::close(FSaved);
        FSaved = -1;
    }

    FILE* FStream;
    int FFd;
    int FSaved = -1;
    QTemporaryFile FFile;
};
