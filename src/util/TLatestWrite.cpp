/*
 * Merges requested file changes into one waiting list and lets a single posted job write them. The
 * list and its flag are shared under a mutex: callers add entries, while the job swaps the whole
 * list out on the worker and writes each file outside the lock. The outcomes then reach Done
 * through the worker's done call.
 */
#include "TLatestWrite.h"

#include <algorithm>
#include <mutex>

struct TLatestWrite::TShared {
    std::mutex mutex;
    QList<TFile> waiting;
    bool jobQueued = false; // a job is posted and has not taken the waiting files yet
    TWriteFile writeFile;
};

TLatestWrite::TLatestWrite(TFileWorker& worker, TWriteFile writeFile, QObject* parent)
    : QObject(parent), FWorker(worker), FShared(std::make_shared<TShared>()) {
    FShared->writeFile = std::move(writeFile);
}

TLatestWrite::~TLatestWrite() = default;

void TLatestWrite::Write(const QList<TFile>& files) {
    {
        std::lock_guard lock(FShared->mutex);
        for (const TFile& file : files) {
            auto it = std::find_if(FShared->waiting.begin(), FShared->waiting.end(),
                                   [&](const TFile& w) { return w.path == file.path; });
            if (it != FShared->waiting.end())
                it->content = file.content;
            else
                FShared->waiting << file;
        }
        if (std::exchange(FShared->jobQueued, true))
            return;
    }
    ++FInFlight;
    // The job captures the shared state, not this object, because it may still run after the
    // object is gone.
    FWorker.Post<QList<TOutcome>>(
        [shared = FShared] {
            QList<TFile> taken;
            {
                std::lock_guard lock(shared->mutex);
                taken.swap(shared->waiting);
                // Cleared under the same lock as the swap, so a later Write either gets into this
                // batch or finds no job queued and posts its own.
                shared->jobQueued = false;
            }
            QList<TOutcome> outcomes;
            for (const TFile& file : std::as_const(taken))
                outcomes << TOutcome{file.path, file.content, shared->writeFile(file)};
            return outcomes;
        },
        this,
        [this](const QList<TOutcome>& outcomes) {
            --FInFlight;
            if (Done)
                Done(outcomes);
        });
}
