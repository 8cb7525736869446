#include "TFileWorker.h"

#include <QDeadlineTimer>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace {
constexpr int DestroyWaitMs = 5000;
} // namespace

// Shared with the thread, so a thread left running at the end never reaches into a destroyed object.
struct TFileWorker::TShared {
    struct TJob {
        std::function<void()> run;
        QPointer<QObject> context;
        bool hasContext = false;
        std::function<void()> done;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<TJob> queued;
    std::deque<TJob> finished;
    int outstanding = 0; // posted and not yet delivered
    bool running = false;
    bool stopping = false;
    bool deliveryPosted = false;
    std::thread::id threadId;
    TFileWorker* owner = nullptr; // guarded by mutex; null once the object is gone
};

TFileWorker::TFileWorker(QObject* parent) : QObject(parent), FShared(std::make_shared<TShared>()) {
    FShared->owner = this;
    std::thread thread([shared = FShared] {
        std::unique_lock lock(shared->mutex);
        for (;;) {
            shared->changed.wait(lock, [&] { return shared->stopping || !shared->queued.empty(); });
            if (shared->queued.empty())
                return;
            TShared::TJob job = std::move(shared->queued.front());
            shared->queued.pop_front();
            shared->running = true;
            lock.unlock();
            try {
                job.run();
            } catch (...) {
                // A job reports through its result; one that throws still lets the queue go on.
            }
            job.run = nullptr;
            lock.lock();
            shared->running = false;
            shared->finished.push_back(std::move(job));
            if (shared->owner && !std::exchange(shared->deliveryPosted, true))
                QMetaObject::invokeMethod(shared->owner, &TFileWorker::DeliverDone, Qt::QueuedConnection);
            shared->changed.notify_all();
        }
    });
    {
        std::lock_guard lock(FShared->mutex);
        FShared->threadId = thread.get_id();
    }
    thread.detach();
}

TFileWorker::~TFileWorker() {
    std::unique_lock lock(FShared->mutex);
    FShared->owner = nullptr;
    FShared->stopping = true;
    FShared->changed.notify_all();
    FShared->changed.wait_for(lock, std::chrono::milliseconds(DestroyWaitMs),
                              [&] { return FShared->queued.empty() && !FShared->running; });
    // Left undone: the thread ends once its job returns, and the process's end takes it along otherwise.
    FShared->queued.clear();
}

void TFileWorker::Post(std::function<void()> job, QObject* context, std::function<void()> done) {
    std::lock_guard lock(FShared->mutex);
    FShared->queued.push_back(TShared::TJob{std::move(job), context, context != nullptr, std::move(done)});
    ++FShared->outstanding;
    FShared->changed.notify_all();
}

void TFileWorker::DeliverDone() {
    // A done call that throws stops neither the others nor later deliveries; the first error is raised after.
    std::exception_ptr first;
    for (;;) {
        TShared::TJob job;
        {
            std::lock_guard lock(FShared->mutex);
            if (FShared->finished.empty()) {
                FShared->deliveryPosted = false;
                break;
            }
            job = std::move(FShared->finished.front());
            FShared->finished.pop_front();
        }
        {
            // Counted out before the call: a done call that waits or posts sees itself delivered.
            std::lock_guard lock(FShared->mutex);
            --FShared->outstanding;
            FShared->changed.notify_all();
        }
        try {
            if (job.done && (!job.hasContext || job.context))
                job.done();
        } catch (...) {
            if (!first)
                first = std::current_exception();
        }
    }
    if (first)
        std::rethrow_exception(first);
}

bool TFileWorker::WaitForDone(int ms) {
    const QDeadlineTimer deadline(ms);
    for (;;) {
        DeliverDone();
        std::unique_lock lock(FShared->mutex);
        if (FShared->outstanding == 0)
            return true;
        if (deadline.hasExpired())
            return false;
        FShared->changed.wait_for(lock, std::chrono::milliseconds(deadline.remainingTime()),
                                  [&] { return !FShared->finished.empty() || FShared->outstanding == 0; });
    }
}

int TFileWorker::Outstanding() const {
    std::lock_guard lock(FShared->mutex);
    return FShared->outstanding;
}

bool TFileWorker::OnWorkerThread() const {
    std::lock_guard lock(FShared->mutex);
    return std::this_thread::get_id() == FShared->threadId;
}
