#include "TReconnectBackoff.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <utility>

TReconnectBackoff::TReconnectBackoff(std::chrono::seconds cap, TRandom random)
    : FCap(std::max(cap, std::chrono::seconds(1))), FRandom(std::move(random)) {
    if (!FRandom)
        FRandom = [] { return QRandomGenerator::global()->generateDouble(); };
}

void TReconnectBackoff::SetCap(std::chrono::seconds cap) {
    FCap = std::max(cap, std::chrono::seconds(1));
}

std::chrono::seconds TReconnectBackoff::NextBase() const {
    // Doubling stops at the cap long before a shift could overflow.
    std::chrono::seconds base(1);
    for (int i = 0; i < FFailures && base < FCap; ++i)
        base *= 2;
    return std::min(base, FCap);
}

std::chrono::milliseconds TReconnectBackoff::NextWait() {
    const std::chrono::seconds base = NextBase();
    FRunStart.reset();
    if (base < FCap)
        ++FFailures;
    const double r = std::clamp(FRandom(), 0.0, 1.0);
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
        FFailures = 0;
}
