#pragma once

#include <functional>

class QObject;

// SIGTERM, SIGINT and SIGHUP run onTerminate, SIGUSR1 runs onStatus, SIGUSR2 onReload, all on the event loop of
// context, so a shutdown of the machine or a service manager's stop still writes every queued byte and saves the
// settings, and a reload never lands in the middle of a handler.
void HandleProgramSignals(QObject* context, std::function<void()> onTerminate, std::function<void()> onStatus,
                          std::function<void()> onReload);

// A write to a pipe or socket whose reader left fails with EPIPE instead of ending the program, so a standard
// output that nobody reads any more costs no byte. Children still start with the default action.
void IgnoreBrokenPipes();
