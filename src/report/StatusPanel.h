#pragma once

#include <QString>

#include "TDateTime.h"
#include "TVantrelFields.h"

enum class TLampColour { White, Green, Yellow, Red };
enum class TServerGap { None, Stopped, Resumed };

// Latency seen at the previous server-mode refresh.
extern long double PreviousLatency;

constexpr double DefaultTimeoutSeconds = 20;

// What one refresh reads besides the shared fields.
struct TStatusInputs {
    TDateTime local = 0;
    TDateTime utc = 0;
    TDateTime gps = 0;
    TTick tick = 0;       // for the ages; the panel's own monotonic reading
    bool running = false; // the Active box
    QString linkText;
    qint64 currentFileSize = 0;
    qint64 queHolding = 0;
    int queueFree = 0;
    int lowestFreeSlots = -1;
};

QString ClientLinkText(bool active);
// "NTRIP Client ACTIVE /MOUNT" or "NTRIP Client inactive /MOUNT".
QString NtripLinkText(bool active, const QString& mountpoint);
QString ServerLinkText(bool active, int clients);
double AverageRate(qint64 totalReceived, double secondsSinceStart);
// The three panel lines; the first two end with CR LF.
QString StatusPanelText(const TVantrelFields& fields, const TStatusInputs& in);
// Fills once per 20,000 bytes received.
int ProgressPosition(qint64 totalReceived);
TLampColour LampColour(bool running, double latency);
bool ClientWatchdogDue(bool running, double latency, double timeout);
QString ClientWatchdogMessage(double latency);
// Compares with PreviousLatency, which it then sets to the latency.
TServerGap ServerWatchdog(double latency, double timeout);
QString ServerGapMessage(TServerGap gap, double latency, double previousLatency);
