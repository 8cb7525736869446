#pragma once

#include <QElapsedTimer>

#include "TLink.h"
#include "TReconnectBackoff.h"
#include "TVantrelFields.h"

class QSerialPort;
class QTimer;

// A receiver on a serial or USB port of this machine. The port is held exclusively while open; one that goes
// away (an error, a hang-up, the device removed) or falls silent for the time-out is closed and opened again
// after the waits of the backoff, by itself: it says once that the port went and once that it is back.
// It waits for its receiver as a server waits for senders, so the station leaves the retries to it.
class TSerialLink : public TLink {
public:
    static constexpr std::chrono::seconds DefaultCap{60};

    explicit TSerialLink(TVantrelFields& fields, QObject* parent = nullptr);
    ~TSerialLink() override;

    QString Name() const override { return QStringLiteral("Serial Port"); }
    bool Outward() const override { return false; }
    QString StartLine() const override { return QStringLiteral("Start Serial Port"); }
    QString StopLine() const override { return QStringLiteral("Close Serial Port"); }
    void Start(const TLinkSettings& settings) override;
    void Stop() override;
    bool Active() const override;
    int Connections() const override { return Active() ? 1 : 0; }
    QString PanelText(const TLinkSettings& settings) const override;
    std::optional<std::chrono::seconds> BackoffCap(const TLinkSettings& settings) const override;
    // A port silent for the time-out is opened afresh.
    void Tick(const TLinkSettings& settings, bool wanted, double timeoutSeconds) override;

    // The port as it is set up, for tests that read the settings back.
    const QSerialPort& Port() const { return *FPort; }
    // The wait before the next attempt to open, or 0 when none is due.
    std::chrono::milliseconds PendingWait() const;

private:
    void Open();
    void OpenFailed(const QString& why);
    void Lose(const QString& why);
    void Close();
    void ArmRetry();
    void Read();
    void WriteOnOpen();

    TVantrelFields& FFields;
    QSerialPort* FPort;
    QTimer* FRetry;
    TReconnectBackoff FBackoff;
    TLinkSettings FSettings;
    bool FWanted = false;
    bool FDown = false;       // a loss was logged, and the port has not come back since
    bool FSaidOpen = false;   // this start's first open was logged
    quintptr FConnection = 0; // the open's number, 0 while closed
    quintptr FOpenCount = 0;  // opens since the link was made
    qint64 FWriteLeft = 0;    // of the on-open file, not yet taken by the port
    qint64 FWriteSize = 0;
    QElapsedTimer FSince; // the last data, or the open
    QElapsedTimer FDownFor;
    QElapsedTimer FMonotonic;
};
