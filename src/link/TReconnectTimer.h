#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "TReconnectBackoff.h"

class QTimer;

// The cap on the waits of an outward link, or none where its failures are left to the watchdog's time-out restart
// (a TCP client without a cap of its own). maxBackoff is the MaxBackoff setting as stored: empty when not set.
std::optional<std::chrono::seconds> ReconnectCap(bool ntrip, const QString& maxBackoff);
// Empty when the text is a valid MaxBackoff, else what a valid one looks like.
QString CheckMaxBackoff(const QString& text);

// Spaces the attempts of an outward link that failed: each failure arms one wait of the backoff, logged once with
// its length and reason, at whose end AttemptDue is emitted. Further failures while a wait is pending change
// nothing, so an error and the close that follows it count once.
class TReconnectTimer : public QObject {
    Q_OBJECT
public:
    // Monotonic time; an empty clock takes the system's steady clock.
    using TClock = std::function<std::chrono::milliseconds()>;

    static constexpr std::chrono::seconds NtripDefaultCap{256};

    explicit TReconnectTimer(QObject* parent = nullptr, TReconnectBackoff::TRandom random = {}, TClock clock = {});

    // Arms the next wait (with the cap now in force) unless one is pending, and logs it. Returns the wait armed, or
    // nothing when one was pending. A failing log line is raised after the wait is armed.
    std::optional<std::chrono::milliseconds> Failed(const QString& why, std::chrono::seconds cap);
    // Data arrived on the link: a minute of it starts the waits over.
    void DataReceived();
    // The link was switched off: no attempt follows.
    void Cancel();
    bool Pending() const;
    // The wait now armed, for tests and the status.
    std::chrono::milliseconds PendingWait() const;

Q_SIGNALS:
    void AttemptDue();

private:
    QTimer* FTimer;
    TReconnectBackoff FBackoff;
    TClock FClock;
};
