/*
 * Sums up the live content of a stream as short parts joined by a middle dot, leaving out each
 * part whose value is not known yet.
 */
#include "ContentStatusLine.h"

#include <QJsonValue>
#include <QStringList>
#include <cmath>

namespace {
// "1 Hz", "5 Hz", "0.2 Hz", "every 30 s"
QString EpochRate(double intervalSeconds) {
    // An interval of 30 gives "every 30 s", 1 gives "1 Hz" and 0.2 gives "5 Hz". The interval must
    // be above zero; the caller checks that before the division.
    if (intervalSeconds > 1.0)
        return QStringLiteral("every ") + QString::number(intervalSeconds, 'g', 4) + QStringLiteral(" s");
    return QString::number(1.0 / intervalSeconds, 'g', 3) + QStringLiteral(" Hz");
}
} // namespace

QString ContentStatusLine(const TLiveContent& content) {
    if (!content.enabled)
        return {};
    QStringList protocols;
    for (const auto& [protocol, totals] : content.protocols)
        if (totals.frames > 0)
            protocols << ProtocolName(protocol).toUpper();
    // Bytes that fitted no frame show that data arrives but cannot be read, unlike a stream that
    // has brought nothing.
    if (protocols.isEmpty())
        return content.unframedBytes > 0 ? QStringLiteral("No valid frames") : QStringLiteral("No frames yet");

    QString first = protocols.join(QLatin1Char('+'));
    const double interval = content.hour.value(QStringLiteral("interval_s")).toDouble(0);
    if (interval > 0)
        first += QLatin1Char(' ') + EpochRate(interval);
    QStringList parts{first};
    if (content.identity.stationId)
        parts << QStringLiteral("ID ") + QString::number(*content.identity.stationId);
    // Left out unless it is a number. 0.999 shows as 99%; the added 1e-9 makes up for binary
    // rounding, since 0.29 * 100 comes out just under 29 and would otherwise show as 28%.
    const QJsonValue completeness = content.hour.value(QStringLiteral("completeness"));
    // Rounded down, so an hour that lost an epoch never reads as whole.
    if (completeness.isDouble())
        parts << QString::number(std::floor(completeness.toDouble() * 100.0 + 1e-9), 'f', 0) +
                     QStringLiteral("% epochs");
    return parts.join(QStringLiteral(" \u00b7 "));
}
