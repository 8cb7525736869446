/*
 * Turns a link's failures into single timed waits: Failed takes the next length from the backoff
 * and arms a one-shot timer, whose end emits AttemptDue. DataReceived passes the clock's time to
 * the same backoff, so a long enough run of data shortens later waits.
 */
#include "TReconnectTimer.h"

#include <QTimer>
#include <utility>

#include "uGenericLogger.h"
#include "uUtility.h"

namespace {
const qint64 MaxCapSeconds = 86400;
} // namespace

std::optional<std::chrono::seconds> ReconnectCap(bool ntrip, const QString& maxBackoff) {
    // Text outside 1 to 86400 counts as not set: "300" gives 300 s, while "0" falls through to the
    // default.
    if (const std::optional<qint64> seconds = WholeNumberIn(maxBackoff, 1, MaxCapSeconds))
        return std::chrono::seconds(*seconds);
    if (ntrip)
        return TReconnectTimer::NtripDefaultCap;
    return std::nullopt;
}

QString CheckMaxBackoff(const QString& text) {
    return WholeNumberIn(text, 1, MaxCapSeconds)
               ? QString()
               : QStringLiteral("a whole number of seconds from 1 to %1").arg(MaxCapSeconds);
}

TReconnectTimer::TReconnectTimer(QObject* parent, TReconnectBackoff::TRandom random, TClock clock)
    : QObject(parent), FTimer(new QTimer(this)), FBackoff(NtripDefaultCap, std::move(random)),
      FClock(std::move(clock)) {
    if (!FClock)
        FClock = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch());
        };
    FTimer->setSingleShot(true);
    // The logged length is what the caster sees; the coarse default could fire a twentieth early.
    FTimer->setTimerType(Qt::PreciseTimer);
    connect(FTimer, &QTimer::timeout, this, [this] { Q_EMIT AttemptDue(); });
}

std::optional<std::chrono::milliseconds> TReconnectTimer::Failed(const QString& why, std::chrono::seconds cap) {
    // Returning before NextWait matters, since that call also doubles the wait after it: one
    // failure reported twice would use up two steps.
    if (FTimer->isActive())
        return std::nullopt;
    FBackoff.SetCap(cap);
    const std::chrono::milliseconds wait = FBackoff.NextWait();
    FTimer->start(wait);
    MainLog(QStringLiteral("? Link failed (") + why + QStringLiteral("); next attempt in ") +
            FloatToFixed(static_cast<double>(wait.count()) / 1000.0, 1) + QStringLiteral(" seconds"));
    return wait;
}

void TReconnectTimer::DataReceived() {
    FBackoff.DataReceived(FClock());
}

void TReconnectTimer::Cancel() {
    // The backoff keeps its place: after waits of about 1, 2 and 4 s, a cancel and a new failure
    // give about 8 s, if the cap allows.
    FTimer->stop();
}

bool TReconnectTimer::Pending() const {
    return FTimer->isActive();
}

std::chrono::milliseconds TReconnectTimer::PendingWait() const {
    // This is the whole length armed, not what remains of it.
    return FTimer->isActive() ? std::chrono::milliseconds(FTimer->interval()) : std::chrono::milliseconds(0);
}
