/*
 * Carries program signals onto the Qt event loop: a notifier watches the signal pipe, and each
 * activation reads one signal and runs the matching callback.
 */
#include "TerminationSignals.h"

#include <QObject>
#include <QSocketNotifier>

#include "ProgramSignals.h"

void IgnoreBrokenPipes() {
    IgnoreBrokenPipeSignal();
}

void HandleProgramSignals(QObject* context, std::function<void()> onTerminate, std::function<void()> onStatus,
                          std::function<void()> onReload) {
    const qintptr pipe = OpenSignalPipe();
    // Without a pipe no notifier is made, so none of the callbacks ever runs.
    if (pipe < 0)
        return;
    // As its parent, context deletes the notifier, which ends the watching.
    auto* notifier = new QSocketNotifier(pipe, QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context,
                     [terminate = std::move(onTerminate), status = std::move(onStatus), reload = std::move(onReload)] {
                         TProgramSignal signal = TProgramSignal::Terminate;
                         // Leaving here matters: signal is preset to Terminate, so a failed read
                         // would otherwise run terminate.
                         if (!ReadProgramSignal(signal))
                             return;
                         if (signal == TProgramSignal::Status) {
                             // Calling an empty std::function would throw.
                             if (status)
                                 status();
                         } else if (signal == TProgramSignal::Reload) {
                             if (reload)
                                 reload();
                         } else if (terminate) {
                             terminate();
                         }
                     });
}
