#pragma once

// What the next status tick depends on while nobody sees the panel.
struct TStatusTickInputs {
    bool seen = false;             // the panel is on screen: it is refreshed at every tick
    bool serverMode = false;       // the server's watchdog logs both edges, whether or not capture is on
    bool running = false;          // capture is on (and the site's lock is not refused)
    bool watchdogWaits = false;    // a client whose backoff wait is pending: the watchdog holds off
    bool retrying = false;         // something is retried at every tick: a lock, a folder, a listening socket
    double latency = 0;            // seconds since data last arrived
    double previousLatency = 0;    // the server's latency at its last tick
    double timeout = 20;           // seconds
    double archiveDueSeconds = -1; // until the hour archive next wants a poll; negative: nothing due
    double outageDueSeconds = -1;  // until silence makes an outage; negative: none due
};

// Ticks come every StatusRefreshMs while the panel is seen, data is late or something is retried.
constexpr int StatusRefreshMs = 500;
// Otherwise a tick sleeps until the watchdog's time-out or the archive's next need, but no longer than this:
// it also bounds how long a removed site-lock file goes unnoticed and how late a wall-clock step is seen.
constexpr int UnseenStatusTickMaxMs = 5000;

// Milliseconds until the next status tick.
int PlanStatusTickMs(const TStatusTickInputs& in);
