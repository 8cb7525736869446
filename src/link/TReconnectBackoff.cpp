/*
 * Keeps a base in whole seconds that doubles with each wait taken, and returns to one second only
 * when data has spanned the reset run with no wait taken in between.
 */
#include "TReconnectBackoff.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <utility>

namespace {
// A day at most: a wait must fit a timer's milliseconds, jitter included.
std::chrono::seconds Bounded(std::chrono::seconds cap) {
    return std::clamp(cap, std::chrono::seconds(1), std::chrono::seconds(std::chrono::hours(24)));
}
} // namespace

TReconnectBackoff::TReconnectBackoff(std::chrono::seconds cap, TRandom random)
    : FCap(Bounded(cap)), FRandom(std::move(random)) {
    if (!FRandom)
        FRandom = [] { return QRandomGenerator::global()->generateDouble(); };
}

void TReconnectBackoff::SetCap(std::chrono::seconds cap) {
    FCap = Bounded(cap);
}

std::chrono::seconds TReconnectBackoff::NextBase() const {
    // The cap is applied on reading, so a lowered one works at once: a stored 64 under a cap of 10
    // gives 10, and NextWait then stores 20.
    return std::min(FNextBase, FCap);
}

std::chrono::milliseconds TReconnectBackoff::NextWait() {
    const std::chrono::seconds base = NextBase();
    FNextBase = base * 2;
    FRunStart.reset();
    const double r = std::clamp(FRandom(), 0.0, 1.0);
    // A base of 4 s with r = 0.25 gives factor 0.9, so 3600 ms.
    const double factor = 1.0 + Jitter * (2.0 * r - 1.0);
    const auto wait = std::llround(static_cast<double>(std::chrono::milliseconds(base).count()) * factor);
    return std::chrono::milliseconds(wait);
}

void TReconnectBackoff::DataReceived(std::chrono::milliseconds now) {
    if (!FRunStart) {
        FRunStart = now;
        return;
    }
    if (now - *FRunStart >= DataRunForReset)
        FNextBase = std::chrono::seconds(1);
}
