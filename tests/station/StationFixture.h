#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

#include "CaptureBacklog.h"
#include "CaptureFlow.h"
#include "StatusPanel.h"
#include "TLink.h"
#include "TReconnectTimer.h"
#include "TStation.h"
#include "TVantrelFields.h"
#include "support/CaptureState.h"
#include "support/QtPrinters.h"
#include "support/RecordingLog.h"
#include "uErrors.h"
#include "uPacket.h"

// Keeps a station's settings as the window's controls would, and records what the station reports.
class TTestHost : public TStationHost {
public:
    TStationInputs StationInputs() const override { return inputs; }
    void StationError(const std::exception& e) override { errors << ErrorText(e); }

    TStationInputs inputs;
    QStringList errors;
};

// A station of its own per test, with the settings a new site has, its folders in a temporary folder, and a
// status tick as the window runs it.
class Station : public ::testing::Test {
protected:
    void SetUp() override {
        ResetCaptureState();
        PreviousLatency = 0;
        capture = home.path() + QStringLiteral("/cap/");
        TStationInputs& in = host.inputs;
        in.site = QStringLiteral("abcd");
        in.folder = capture;
        in.type = int(TLinkType::TcpServer);
        in.timeout = QStringLiteral("20.0");
        in.gpsOffset = QStringLiteral("18");
        in.address = QStringLiteral("127.0.0.1");
        in.ntripVersion = QStringLiteral("2");
        in.version = QStringLiteral("1.0.0");
        in.homeFolder = home.path();
    }
    void TearDown() override {
        ticks.stop();
        station.reset();
        QueueReset();
        BacklogReset();
    }

    TStationInputs& In() { return host.inputs; }
    // Made once its settings are set, as the window makes it before any handler runs.
    TStation& Make() {
        station = std::make_unique<TStation>(host, fields);
        QObject::connect(&ticks, &QTimer::timeout, &ticks, [this] { Tick(); });
        return *station;
    }
    // The Active box, set by the user.
    void SetActive(bool active) {
        In().active = active;
        station->ActiveClick(In());
    }
    // The station's share of one status tick; an error it raises is the tick's and goes where the window's would.
    void Tick() {
        try {
            station->Watch(In(), LatencySeconds(fields, TickNow()));
            station->CheckSiteLock(In());
            station->PollArchive();
            station->TickEvents(In());
        } catch (const std::exception& e) {
            host.errors << ErrorText(e);
        }
    }
    // Status ticks every 100 ms from now on.
    void Ticking() { ticks.start(100); }
    int Count(const QString& line) const { return static_cast<int>(log.Lines.count(line)); }
    QByteArray ReadFile(const QString& path) const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir home;
    QString capture;
    RecordingLog log;
    TVantrelFields fields;
    TTestHost host;
    QTimer ticks;
    std::unique_ptr<TStation> station;
};
