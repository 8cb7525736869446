/*
 * Reads the outage threshold that is kept as typed. The reader and the check share one parser, so
 * a text the check accepts is also one the reader uses.
 */
#include "EventOptions.h"

#include <cmath>
#include <optional>

namespace {
// Longer than any silence worth telling apart from a station that is gone.
const double MaxOutageAfterSeconds = 1e6;

// Gives nothing for text that is no usable number, which leaves the choice of a fallback to the
// caller; zero is a value here, not a failure.
std::optional<double> Seconds(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0 || value > MaxOutageAfterSeconds)
        return std::nullopt;
    return value;
}
} // namespace

double TEventOptions::OutageAfterSeconds(double timeoutSeconds) const {
    if (outageAfter.trimmed().isEmpty())
        return timeoutSeconds;
    // Text that does not parse acts like empty text and gives the time-out. A typed "0" parses, so
    // it comes back as 0 and does not fall back.
    return Seconds(outageAfter).value_or(timeoutSeconds);
}

QString CheckOutageAfter(const QString& text) {
    return text.trimmed().isEmpty() || Seconds(text) ? QString()
                                                     : QStringLiteral("a number of seconds up to 1000000, 0 for none");
}
