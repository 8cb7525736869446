#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "TFileWorker.h"

// Writes a set of files on the worker, one write at a time: what is given while a write waits to start joins
// it, the latest content of each file winning, so a slow file system never builds a queue and the files are
// written in the order given. A write that has started is never joined: what comes then is written after it.
class TLatestWrite : public QObject {
    Q_OBJECT
public:
    struct TFile {
        QString path;
        std::optional<QByteArray> content; // none: the file is removed
    };
    struct TOutcome {
        QString path;
        std::optional<QByteArray> content; // what was written; none: the file was removed
        QString error;                     // empty when written
    };
    // Run on the worker: the reason when the file could not be written or removed, else empty.
    using TWriteFile = std::function<QString(const TFile& file)>;

    TLatestWrite(TFileWorker& worker, TWriteFile writeFile, QObject* parent = nullptr);
    ~TLatestWrite() override;

    void Write(const QList<TFile>& files);
    // A write given and not yet reported back.
    bool Pending() const { return FInFlight > 0; }
    // On this object's thread, after each write, with what became of each of its files.
    std::function<void(const QList<TOutcome>& outcomes)> Done;

private:
    struct TShared;

    TFileWorker& FWorker;
    std::shared_ptr<TShared> FShared;
    int FInFlight = 0;
};
