// The window's side of the station's events and observers: what it hands them, and the clock and the stream's
// content in the status bar.
#include <QLabel>
#include <QStatusBar>

#include "ContentStatusLine.h"
#include "TStationEvents.h"
#include "fVantrel.h"
#include "uUtility.h"

void TfVantrel::CreateClockLabel() {
    lContent = new QLabel(StatusBar);
    lContent->setToolTip(QStringLiteral("What the stream holds: its protocols, epoch rate, station ID and the "
                                        "share of the hour's expected epochs that arrived."));
    lContent->hide();
    StatusBar->addPermanentWidget(lContent);
    lClock = new QLabel(QStringLiteral("Clock: not read yet"), StatusBar);
    lClock->setToolTip(QStringLiteral("The kernel's synchronisation state of the system clock, read every 10 "
                                      "minutes; capture file names come from this clock."));
    StatusBar->addPermanentWidget(lClock);
}

void TfVantrel::TickEvents() {
    FStation->TickEvents(StationInputs());
}

void TfVantrel::StationClockChanged() {
    ShowClockState();
}

void TfVantrel::ShowClockState() {
    const TClockReading& clock = FStation->Events().Clock();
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

void TfVantrel::ShowContentState(const TLiveContent& content) {
    const QString line = ContentStatusLine(content);
    lContent->setText(line);
    lContent->setVisible(!line.isEmpty());
}

void TfVantrel::ObserverSettingChanged() {
    // A reload applies the observers' settings together, once its log has listed the changes.
    if (!FReloading)
        FStation->ObserverSettingChanged();
}
