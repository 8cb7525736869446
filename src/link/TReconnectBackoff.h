#pragma once

#include <chrono>
#include <functional>
#include <optional>

// The waits before reconnecting to a peer that refused or failed: 1, 2, 4 ... s up to a cap, each spread by
// +-20 % so that many clients cut off at once do not come back at once (casters ban clients that hammer them).
// A connection that has carried data for a minute starts the sequence over. It reads no clock: the caller passes
// monotonic times in, so its decisions are exact in tests.
class TReconnectBackoff {
public:
    // Returns a number uniformly in [0, 1).
    using TRandom = std::function<double()>;

    static constexpr std::chrono::seconds DataRunForReset{60};
    static constexpr double Jitter = 0.2;

    // An empty random source takes the system's.
    explicit TReconnectBackoff(std::chrono::seconds cap, TRandom random = {});

    // A cap is taken between one second and a day.
    void SetCap(std::chrono::seconds cap);
    std::chrono::seconds Cap() const { return FCap; }

    // The wait before the next attempt after a failure; the one after it is twice as long, up to the cap. A
    // failure also ends the connection's run of data.
    std::chrono::milliseconds NextWait();
    // Data arrived at monotonic time now; once data has come for DataRunForReset since a connection's first data,
    // the next wait is one second again.
    void DataReceived(std::chrono::milliseconds now);
    // The wait NextWait would spread, before the jitter.
    std::chrono::seconds NextBase() const;

private:
    std::chrono::seconds FCap;
    TRandom FRandom;
    std::chrono::seconds FNextBase{1};
    std::optional<std::chrono::milliseconds> FRunStart;
};
