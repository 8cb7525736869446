/*
 * Each timer round takes one snapshot, makes the JSON and metrics texts from it, and passes both
 * to the worker's writer or writes them on the spot. The outcome of a round reaches NoteOutcome,
 * which logs only the change between working and failing. Remove ends the rounds and sends both
 * paths the same way without content, which deletes the files.
 */
#include "TStatusDir.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <exception>

#include "MetricsText.h"
#include "StatusJson.h"
#include "THourHistory.h"
#include "WholeFile.h"
#include "uGenericLogger.h"


TStatusDir::TStatusDir(const QString& folder, const QString& site, TSnapshotProvider snapshot, TFileWorker* worker,
                       QObject* parent)
    : QObject(parent), FFolder(QDir::cleanPath(folder)),
      FJsonPath(FFolder + QLatin1Char('/') + site + QStringLiteral(".json")),
      FMetricsPath(FFolder + QLatin1Char('/') + site + QStringLiteral(".prom")), FSnapshot(std::move(snapshot)) {
    if (worker) {
        FWrite = new TLatestWrite(
            *worker, [](const TLatestWrite::TFile& file) { return WriteOrRemoveWhole(file); }, this);
        FWrite->Done = [this](const QList<TLatestWrite::TOutcome>& outcomes) {
            try {
                QString error;
                // Outcomes without content belong to removals and are passed over; the first
                // failed write gives the reason.
                for (const TLatestWrite::TOutcome& outcome : outcomes)
                    if (outcome.content && error.isEmpty())
                        error = outcome.error;
                // A write that finishes after Remove no longer changes the error state or the log.
                if (!FRemoved)
                    NoteOutcome(error);
            } catch (const std::exception&) {
                // Only its log line failed; the next round tries again.
            }
        };
    }
    FTimer.setInterval(IntervalMs);
    connect(&FTimer, &QTimer::timeout, this, [this] {
        try {
            WriteNow();
        } catch (const std::exception&) {
            // Only its log line failed; the next round tries again.
        }
    });
    // The first round comes one interval from now; files wanted sooner need a call of WriteNow.
    FTimer.start();
}

bool TStatusDir::WriteNow() {
    if (FRemoved)
        return false;
    const TStationSnapshot snapshot = FSnapshot();
    QJsonObject json = StatusJsonObject(snapshot);
    // With the hour unknown (-1) the "hours" member is left out.
    if (snapshot.gpsHour >= 0)
        json.insert(QStringLiteral("hours"), HoursOf(snapshot));
    const QList<TLatestWrite::TFile> files{{FJsonPath, QJsonDocument(json).toJson(QJsonDocument::Compact) + '\n'},
                                           {FMetricsPath, MetricsText(snapshot)}};
    if (FWrite) {
        // True here means only handed over; a failure arrives later through Done.
        FWrite->Write(files);
        return true;
    }
    QString error;
    for (const TLatestWrite::TFile& file : files) {
        // The first failure ends the round, so when the JSON fails the metrics file keeps its
        // earlier text.
        error = WriteOrRemoveWhole(file);
        if (!error.isEmpty())
            break;
    }
    NoteOutcome(error);
    return error.isEmpty();
}

void TStatusDir::Remove() {
    // Set first, so that a later WriteNow cannot bring the files back.
    FRemoved = true;
    FTimer.stop();
    const QList<TLatestWrite::TFile> files{{FJsonPath, std::nullopt}, {FMetricsPath, std::nullopt}};
    if (FWrite) {
        FWrite->Write(files);
        return;
    }
    for (const TLatestWrite::TFile& file : files)
        WriteOrRemoveWhole(file);
}

QJsonObject TStatusDir::HoursOf(const TStationSnapshot& s) {
    // A record rewritten in place changes no count; a few minutes late is soon enough for the page's bars.
    constexpr double RereadSeconds = 300;
    const QString key = s.outputFolder + QLatin1Char('\n') + s.site + QLatin1Char('\n') + QString::number(s.gpsHour) +
                        QLatin1Char('\n') + QString::number(s.completedHours);
    const TTick now = TickNow();
    // A completed count going from 7 to 8 changes the key and reads at once; with the same key,
    // 299 s reuses the object and 301 s reads again.
    if (key != FHoursKey || FHoursRead == 0 || SecondsBetween(FHoursRead, now) > RereadSeconds) {
        FHoursKey = key;
        FHoursRead = now;
        FHours = QJsonDocument::fromJson(THourHistory::ReadOfSite(s.outputFolder, s.site, s.gpsHour).Json()).object();
    }
    return FHours;
}

void TStatusDir::NoteOutcome(const QString& error) {
    if (error.isEmpty()) {
        if (!FError.isEmpty()) {
            FError.clear();
            MainLog(QStringLiteral("Status folder written again: ") + FFolder);
        }
        return;
    }
    // While writes keep failing, FError holds the first reason, even if later ones differ.
    if (FError.isEmpty()) {
        FError = error;
        MainLog(QStringLiteral("?Cannot write the status folder ") + FFolder + QStringLiteral(": ") + FError +
                QStringLiteral("; trying again every 5 s, capture goes on"));
    }
}
