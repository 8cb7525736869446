// The window's side of the station's events: what it hands them at each tick, and the clock in the status bar.
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>

#include "CaptureClock.h"
#include "StatusPanel.h"
#include "TStationEvents.h"
#include "fVantrel.h"
#include "uUtility.h"

void TfVantrel::CreateEvents() {
    FEvents = std::make_unique<TStationEvents>();
    lClock = new QLabel(QStringLiteral("Clock: not read yet"), StatusBar);
    lClock->setToolTip(QStringLiteral("The kernel's synchronisation state of the system clock, read every 10 "
                                      "minutes; capture file names come from this clock."));
    StatusBar->addPermanentWidget(lClock);
    FEvents->ClockChanged = [this] { ShowClockState(); };
}

void TfVantrel::TickEvents() {
    TEventInputs in;
    in.site = NormalizeSite(eStationName->text());
    // Waiting for another instance's lock is not capturing: that station has no outage of its own.
    in.capturing = cbACTIVE->isChecked() && FLockRefusedFor.isEmpty();
    in.outageAfterSeconds = EventOptions.OutageAfterSeconds(StrToFloatLenient(eTimeout->text(), DefaultTimeoutSeconds));
    in.minFreeBytes = ArchiveOptions.MinFreeMB() * TFreeSpaceRule::MiB;
    in.folder = eOutPath->text();
    in.command = EventOptions.onEvent;
    FEvents->Tick(in);
}

void TfVantrel::ShowClockState() {
    const TClockReading& clock = FEvents->Clock();
    switch (clock.state) {
    case TClockReading::TState::Synced:
        lClock->setText(QStringLiteral("Clock synchronised, max. error ") + FloatToFixed(clock.maxErrorSeconds, 3) +
                        QStringLiteral(" s"));
        break;
    case TClockReading::TState::Unsynced:
        lClock->setText(QStringLiteral("Clock NOT synchronised"));
        break;
    case TClockReading::TState::Unknown:
        lClock->setText(QStringLiteral("Clock state unknown"));
        break;
    }
}
