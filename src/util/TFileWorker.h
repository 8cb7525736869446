#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

// One thread for file-only work (synced writes, compressing, hashing), so a slow file system never holds up
// the event loop. Jobs run one at a time in the order posted; each one's done call comes back to the thread
// this object lives on, by queued call, unless its context object is gone by then. A job touches nothing but
// what it was given: it may outlive whoever posted it. A done call that throws raises its error to the event
// loop (or to WaitForDone's caller) once the other done calls due have been made.
class TFileWorker : public QObject {
    Q_OBJECT
public:
    explicit TFileWorker(QObject* parent = nullptr);
    // What is still queued gets a few seconds to run; a job stuck on a dead mount is left to the process's end.
    ~TFileWorker() override;
    TFileWorker(const TFileWorker&) = delete;
    TFileWorker& operator=(const TFileWorker&) = delete;

    void Post(std::function<void()> job, QObject* context = nullptr, std::function<void()> done = {});
    template <typename TResult>
    void Post(std::function<TResult()> job, QObject* context, std::function<void(const TResult&)> done) {
        auto result = std::make_shared<TResult>();
        Post([job = std::move(job), result] { *result = job(); }, context,
             [done = std::move(done), result] { done(*result); });
    }
    // Waits until every job posted, also by the done calls made meanwhile (they are made here), has run and
    // made its done call; false when the time ran out first. For the end of the program and for tests.
    bool WaitForDone(int ms);
    // Jobs posted whose done call is still to come, the one running included.
    int Outstanding() const;
    // True on the worker's own thread.
    bool OnWorkerThread() const;

private:
    struct TShared;
    void DeliverDone();

    std::shared_ptr<TShared> FShared;
};
