/*
 * Turns the capture's counters, clock ticks and link states into what the status panel shows and
 * into the decisions of the two watchdogs. The functions work from their arguments alone, except
 * ServerWatchdog, which compares with the shared PreviousLatency and then overwrites it. So it
 * belongs once in each server-mode refresh, and a caller that wants the length of a gap for
 * ServerGapMessage has to copy PreviousLatency before the call.
 */
#include "StatusPanel.h"

#include <cmath>

#include "uUtility.h"

// Starts at 0, so data that is already late at the first server-mode refresh counts as a new stop.
long double PreviousLatency = 0;

QString ClientLinkText(bool active) {
    return AppendWord(QStringLiteral("TCP Client"), active ? QStringLiteral("ACTIVE") : QStringLiteral("inactive"));
}

QString NtripLinkText(bool active, const QString& mountpoint) {
    const QString text =
        AppendWord(QStringLiteral("NTRIP Client"), active ? QStringLiteral("ACTIVE") : QStringLiteral("inactive"));
    return mountpoint.isEmpty() ? text : AppendWord(text, mountpoint);
}

QString ServerLinkText(bool active, int clients) {
    QString text = QStringLiteral("TCP Server");
    if (!active)
        return AppendWord(text, QStringLiteral("inactive"));
    text = AppendWord(text, QStringLiteral("ACTIVE"));
    if (clients > 0)
        text = AppendWord(text, QStringLiteral(" ") + QString::number(clients) + QStringLiteral(" clients."));
    return text;
}

double AverageRate(qint64 totalReceived, double secondsSinceStart) {
    // The lower bound on the time avoids dividing by zero or by a sliver of a second; a negative
    // span gives 0 too. 5000 bytes in 2 seconds give 2500.
    if (totalReceived > 0 && secondsSinceStart > 0.0001)
        return static_cast<double>(totalReceived) / secondsSinceStart;
    return 0;
}

QString StatusPanelText(const TVantrelFields& f, const TStatusInputs& in) {
    const double runtime = SecondsBetween(f.ProgramStartTick, in.tick);
    const double latency = LatencySeconds(f, in.tick);
    // Measured from SocketStartTick, while the runtime above counts from ProgramStartTick.
    const double average = AverageRate(f.TotalRecieveCount, SecondsBetween(f.SocketStartTick, in.tick));
    const double roundedRuntime = std::round(runtime);
    // Limited before the cast, because converting a double outside the range of quint32 is
    // undefined. A runtime of 59.6 was rounded to 60 above; a negative one becomes 0.
    const quint32 runtimeSeconds = roundedRuntime <= 0              ? 0
                                   : roundedRuntime >= 4294967295.0 ? 4294967295u
                                                                    : static_cast<quint32>(roundedRuntime);
    const QString crlf = QStringLiteral("\r\n");
    return DateTimeText(in.local) + QStringLiteral(" LOCAL, Runtime: ") + DurationText(runtimeSeconds) + crlf +
           DateTimeText(in.utc) + QStringLiteral(" UTC,   Running ") + YesNo(in.running) + QStringLiteral(", Socket ") +
           in.linkText + QStringLiteral(", received: ") + IntToGrouped(f.TotalRecieveCount) +
           QStringLiteral(", current / avg rate ") + FloatToGrouped(static_cast<double>(f.BPS), 0) +
           QStringLiteral(" / ") + FloatToGrouped(average, 0) + QStringLiteral(" bytes/sec") +
           QStringLiteral(", latency: ") + FloatToFixed(latency, 1) + QStringLiteral(" sec, socket restarts: ") +
           IntToGrouped(f.RestartCount) + crlf + DateTimeText(in.gps) + QStringLiteral(" GPS,   Current filename: ") +
           f.CurrentFilename + QStringLiteral(" [") + IntToGrouped(in.currentFileSize) + QStringLiteral(" bytes + ") +
           IntToGrouped(in.queHolding) + QStringLiteral(" bytes holding, file # ") + IntToGrouped(f.FileCount) +
           QStringLiteral("] ") + QString::number(in.queueFree) + QStringLiteral(" avail que slots, lowest ") +
           QString::number(in.lowestFreeSlots) + QStringLiteral(" slots");
}

int ProgressPosition(qint64 totalReceived) {
    // The remainder runs from 0 to 19999, which scales to 0 to 100: 10000 gives 50, 19999 gives
    // 99.995 and rounds to 100, and 20000 starts again at 0.
    return static_cast<int>(std::lround(static_cast<double>(totalReceived % 20000) * 0.005));
}

TLampColour LampColour(bool running, double latency) {
    if (!running)
        return TLampColour::White;
    // The limits belong to the worse colour: exactly 3 seconds is yellow and exactly 6 is red,
    // whatever time-out is set.
    if (latency < 3)
        return TLampColour::Green;
    if (latency < 6)
        return TLampColour::Yellow;
    return TLampColour::Red;
}

bool ClientWatchdogDue(bool running, double latency, double timeout) {
    // Strictly above the time-out, unlike ServerWatchdog, which counts a latency equal to it as
    // late.
    return running && latency > timeout;
}

QString ClientWatchdogMessage(double latency) {
    return QStringLiteral("? Socket unresponsive for ") + FloatToFixed(latency, 1) +
           QStringLiteral(" seconds. Restarting...");
}

TServerGap ServerWatchdog(double latency, double timeout) {
    TServerGap gap = TServerGap::None;
    // Only a crossing is reported, so a long outage gives one message. With a time-out of 20,
    // going from 19.5 to 20 is Stopped, 20 to 20.5 is None, and 20.5 to 0.2 is Resumed.
    if (PreviousLatency < timeout && latency >= timeout)
        gap = TServerGap::Stopped;
    else if (PreviousLatency >= timeout && latency < timeout)
        gap = TServerGap::Resumed;
    // Stored after both comparisons; set any earlier, the two values would be equal and no
    // crossing could be found.
    PreviousLatency = latency;
    return gap;
}

QString ServerGapMessage(TServerGap gap, double latency, double previousLatency) {
    switch (gap) {
    case TServerGap::Stopped:
        return QStringLiteral("? Remote has failed to send data for ") + FloatToFixed(latency, 1) +
               QStringLiteral(" seconds.");
    case TServerGap::Resumed:
        // The new latency has already dropped, so the length of the gap comes from the tick
        // before: 35.2 followed by 0.3 reports 35.2.
        return QStringLiteral("? Remote starts sending data after offline ") + FloatToGrouped(previousLatency, 1) +
               QStringLiteral(" seconds.");
    case TServerGap::None:
        break;
    }
    return QString();
}
