/*
 * Judges a station snapshot and puts the verdict into an HTTP status and a plain text body.
 * Reasons are gathered in a list first, and the status follows from whether that list is empty;
 * the clock's line is added after that decision, so it cannot change it.
 */
#include "HealthCheck.h"

#include <QByteArrayList>
#include <cmath>

namespace {
// Rounds down to a tenth, so a duration is never shown longer than it is: 20.19 becomes 201.9,
// then 201, then "20.1", and 19.96 gives "19.9", not "20.0".
QByteArray Seconds(double seconds) {
    return QByteArray::number(std::floor(seconds * 10) / 10, 'f', 1);
}
} // namespace

THealth HealthOf(const TStationSnapshot& s) {
    QByteArrayList failures;
    // At most one of these reasons is given, the most basic first: with capture off, silence is
    // expected and not worth a line. A negative age means no byte yet, which fails at once without
    // waiting for the time-out. A silence exactly as long as the time-out still passes.
    if (!s.capturing)
        failures << QByteArrayLiteral("link off: capture is not switched on");
    else if (s.sinceLastByteSeconds < 0)
        failures << QByteArrayLiteral("no data since the program started");
    else if (s.sinceLastByteSeconds > s.timeoutSeconds)
        failures << QByteArrayLiteral("no data for ") + Seconds(s.sinceLastByteSeconds) +
                        QByteArrayLiteral(" s (time-out ") + Seconds(s.timeoutSeconds) + QByteArrayLiteral(" s)");
    // Tested apart from the chain above, since data can arrive while writing fails; both reasons
    // then stand in the body, each on its own line.
    if (s.writesFailing)
        failures << QByteArrayLiteral("writes failing") +
                        (s.writeError.isEmpty() ? QByteArray() : QByteArrayLiteral(": ") + s.writeError.toUtf8());
    THealth health;
    health.status = failures.isEmpty() ? 200 : 503;
    health.body = failures.isEmpty() ? QByteArrayLiteral("ok\n") : failures.join('\n') + '\n';
    // Only 0 means unsynchronised; a negative value, not known, adds nothing. A healthy station
    // with such a clock answers 200 with "ok" and then this line.
    if (s.clockSynced == 0)
        health.body += QByteArrayLiteral("clock not synchronised (maximum error ") + Seconds(s.clockMaxErrorSeconds) +
                       QByteArrayLiteral(" s)\n");
    return health;
}
