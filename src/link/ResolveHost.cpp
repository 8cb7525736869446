#include "ResolveHost.h"

#include <QByteArray>
#include <QMetaObject>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "HostNames.h"
#include "uErrors.h"
#include "uGenericLogger.h"
#include "uUtility.h"

namespace {
TReverseLookup ReplacedLookup;

// A lookup as its thread sees it. The relay lives on the event loop's thread, a child of the lookup's context;
// the thread posts the answer to it only under the mutex, and the relay's end clears it under the same mutex, so
// an answer never reaches a relay that is gone.
struct TLookupJob {
    std::mutex mutex;
    QObject* relay = nullptr;
    std::string address;
};

class TLookupRelay : public QObject {
public:
    TLookupRelay(QObject* context, std::shared_ptr<TLookupJob> job, std::function<void(const QString&)> done)
        : QObject(context), FJob(std::move(job)), FDone(std::move(done)) {}
    ~TLookupRelay() override {
        const std::lock_guard<std::mutex> lock(FJob->mutex);
        FJob->relay = nullptr;
    }
    void Answer(const QString& name) {
        const std::function<void(const QString&)> done = std::exchange(FDone, nullptr);
        deleteLater();
        if (done)
            done(name);
    }

private:
    std::shared_ptr<TLookupJob> FJob;
    std::function<void(const QString&)> FDone;
};

// A few threads of its own ask the resolver, one question at a time each. They are never joined: a resolver that
// does not answer (minutes, with long time-outs) holds up neither the event loop nor the program's exit, where
// Qt's lookup pool would be waited for. The pool is never destroyed, so a thread still asking at exit finds it.
class TLookupPool {
public:
    void Add(std::shared_ptr<TLookupJob> job) {
        const std::lock_guard<std::mutex> lock(FMutex);
        FJobs.push_back(std::move(job));
        if (FIdle > 0) {
            FWake.notify_one();
            return;
        }
        if (FThreads >= MaxThreads)
            return;
        try {
            std::thread([this] { Work(); }).detach();
            ++FThreads;
        } catch (const std::system_error&) {
            // No thread to be had now: the job waits for one that is running, or goes unanswered.
        }
    }

private:
    static constexpr int MaxThreads = 4;

    void Work() {
        std::unique_lock<std::mutex> lock(FMutex);
        for (;;) {
            ++FIdle;
            const bool woken = FWake.wait_for(lock, std::chrono::seconds(10), [this] { return !FJobs.empty(); });
            --FIdle;
            if (!woken) {
                --FThreads;
                return;
            }
            const std::shared_ptr<TLookupJob> job = std::move(FJobs.front());
            FJobs.pop_front();
            lock.unlock();
            Answer(*job);
            lock.lock();
        }
    }

    static void Answer(TLookupJob& job) {
        {
            // A connection gone before its turn needs no answer.
            const std::lock_guard<std::mutex> lock(job.mutex);
            if (!job.relay)
                return;
        }
        const QString name = QString::fromStdString(NameOfAddress(job.address));
        const std::lock_guard<std::mutex> lock(job.mutex);
        if (auto* relay = static_cast<TLookupRelay*>(job.relay))
            QMetaObject::invokeMethod(
                relay, [relay, name] { relay->Answer(name); }, Qt::QueuedConnection);
    }

    std::mutex FMutex;
    std::condition_variable FWake;
    std::deque<std::shared_ptr<TLookupJob>> FJobs;
    int FThreads = 0;
    int FIdle = 0;
};

TLookupPool& LookupPool() {
    static TLookupPool* const pool = new TLookupPool;
    return *pool;
}

void SystemReverseLookup(const QString& address, QObject* context, std::function<void(const QString&)> done) {
    auto job = std::make_shared<TLookupJob>();
    job->address = address.toStdString();
    job->relay = new TLookupRelay(context, job, std::move(done));
    LookupPool().Add(std::move(job));
}
} // namespace

QString ResolveHost(const QString& host, TDeferredError& deferred) {
    // Taken for an address as it stands, even when a field is out of range: opening it reports that.
    if (CountChar(u'.', host) == 3 && KeepChars(host, QStringLiteral(".0123456789")) == host)
        return host;
    // An IPv6 literal, also in the brackets of a URL, needs no lookup either.
    const QString bare = host.startsWith(u'[') && host.endsWith(u']') ? host.mid(1, host.size() - 2) : host;
    if (bare.contains(u':') && IsNumericIPv6(bare))
        return bare;

    // One question for both kinds: asked for IPv4 alone, the system answers a name whose only address is ::1 with
    // 127.0.0.1. An IPv4 address is still preferred when the name has one, so a source named "localhost" that
    // listens on 127.0.0.1 alone stays reachable as before.
    QString result = QStringLiteral("0.0.0.0");
    const QString address = AddressOfHost(host);
    const bool named = !address.isEmpty();
    if (named) {
        result = address;
        deferred.Run([&] { LogToSink(QStringLiteral("Host '") + host + QStringLiteral("' -> ") + result); });
    }
    return result;
}

void SetReverseLookup(TReverseLookup lookup) {
    ReplacedLookup = std::move(lookup);
}

void ReverseLookup(const QString& address, QObject* context, std::function<void(const QString& name)> done) {
    if (ReplacedLookup) {
        ReplacedLookup(address, context, std::move(done));
        return;
    }
    SystemReverseLookup(address, context, std::move(done));
}
