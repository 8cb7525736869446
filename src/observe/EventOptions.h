#pragma once

#include <QString>

// A site's settings of its events, kept as typed and read where used.
struct TEventOptions {
    QString onEvent;     // command run through /bin/sh -c for each event; empty: none
    QString outageAfter; // seconds without data that make an outage; empty: the time-out; 0: none looked for

    // The outage threshold in seconds, the time-out's when none is set; <= 0: none.
    double OutageAfterSeconds(double timeoutSeconds) const;
};

// Empty when valid, else what a valid value looks like. Empty text is valid: the time-out.
QString CheckOutageAfter(const QString& text);
