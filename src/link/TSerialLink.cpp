/*
 * Keeps a serial port open while the link is wanted and hands what it reads to Received. A failed
 * open, a lost port and a silence past the time-out each end in ArmRetry, whose one-shot timer
 * calls Open again. FConnection holds the number of the current open and tells the handlers
 * whether an event still counts. Steps that may throw, such as logging, run through a
 * TDeferredError, so that closing and re-arming still happen before the error is raised.
 */
#include "TSerialLink.h"

#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <QTimer>
#include <utility>

#include "CaptureCounters.h"
#include "SerialLine.h"
#include "TReconnectTimer.h"
#include "uErrors.h"
#include "uGenericLogger.h"
#include "uUtility.h"

namespace {
QString PortText(const QString& device) {
    return QStringLiteral("Serial port ") + device;
}
} // namespace

TSerialLink::TSerialLink(TVantrelFields& fields, QObject* parent)
    : TLink(parent), FFields(fields), FPort(new QSerialPort(this)), FRetry(new QTimer(this)), FBackoff(DefaultCap) {
    FMonotonic.start();
    FRetry->setSingleShot(true);
    connect(FRetry, &QTimer::timeout, this, [this] { HandleEvent([this] { Open(); }); });
    connect(FPort, &QSerialPort::readyRead, this, [this] { HandleEvent([this] { Read(); }); });
    connect(FPort, &QSerialPort::bytesWritten, this, [this](qint64 written) {
        // A write may be reported in pieces: for a 100-byte file, 64 and then 36 bring FWriteLeft
        // to 0, and the line is logged once. At 0 nothing is awaited, as after Close.
        if (FWriteLeft <= 0)
            return;
        FWriteLeft -= written;
        if (FWriteLeft <= 0)
            HandleEvent([this] {
                MainLog(QStringLiteral("Wrote %1 bytes of %2 to %3")
                            .arg(QString::number(FWriteSize), FSettings.serialOnOpen, FSettings.serialDevice));
            });
    });
    connect(FPort, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError error) {
        // Errors of an open that failed are Open's to report; a time-out belongs to waits the link never makes.
        if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError || !FConnection)
            return;
        // The number and the text are taken now because the port may have been closed and opened
        // again before the queued call runs; the comparison then drops an error of the earlier
        // open.
        const quintptr connection = FConnection;
        const QString why = FPort->errorString();
        // The port is still inside its own read notifier here: it is closed once that has returned.
        QMetaObject::invokeMethod(
            this,
            [this, connection, why] {
                if (FConnection == connection)
                    HandleEvent([&] { Lose(why); });
            },
            Qt::QueuedConnection);
    });
}

// What the port still reports during its close goes nowhere: the station may be gone.
TSerialLink::~TSerialLink() {
    disconnect(FPort, nullptr, this, nullptr);
    FPort->close();
}

bool TSerialLink::Active() const {
    return FConnection != 0;
}

void TSerialLink::Start(const TLinkSettings& settings) {
    // Ends an earlier open while the settings it was made with are still in place.
    Close();
    FRetry->stop();
    FSettings = settings;
    FWanted = true;
    // A start without a stop before it goes on from where the link was: a loss already said is not said again.
    FBackoff = TReconnectBackoff(DefaultCap);
    Open();
}

void TSerialLink::Stop() {
    FWanted = false;
    FRetry->stop();
    // With both flags cleared, the next start logs its first open as a plain one, not as a return
    // after a loss.
    FDown = false;
    FSaidOpen = false;
    if (FConnection) {
        // Bytes still buffered are delivered before Close, which discards them and sets the
        // connection number to 0.
        const QByteArray rest = FPort->readAll();
        TDeferredError deferred;
        if (!rest.isEmpty())
            deferred.Run([&] { Received(rest, FConnection); });
        Close();
        deferred.Rethrow();
    }
}

QString TSerialLink::PanelText(const TLinkSettings&) const {
    return FConnection ? QStringLiteral("Serial Port ACTIVE ") + FSettings.serialDevice
                       : QStringLiteral("Serial Port inactive");
}

std::optional<std::chrono::seconds> TSerialLink::BackoffCap(const TLinkSettings& settings) const {
    // An unset or unusable setting gives DefaultCap, so there is always a value; ArmRetry and the
    // log lines dereference the result without a check.
    return ReconnectCap(false, settings.maxBackoff).value_or(DefaultCap);
}

std::chrono::milliseconds TSerialLink::PendingWait() const {
    return FRetry->isActive() ? std::chrono::milliseconds(FRetry->interval()) : std::chrono::milliseconds(0);
}

void TSerialLink::Tick(const TLinkSettings&, bool wanted, double timeoutSeconds) {
    // FSince restarts at each open and each read: with a time-out of 30, a port is closed once 30
    // s have passed since the later of the two. A time-out of 0 or less turns this off.
    if (!wanted || !FConnection || timeoutSeconds <= 0 || double(FSince.elapsed()) < timeoutSeconds * 1000.0)
        return;
    // The station says once that data stopped; the attempts after it are for the extended log only.
    TDeferredError deferred;
    deferred.Run([&] {
        XLog(PortText(FSettings.serialDevice) + QStringLiteral(" silent for ") +
             FloatToFixed(double(FSince.elapsed()) / 1000.0, 1) + QStringLiteral(" seconds: opening it again"));
    });
    Close();
    // FDown is still false here, so a reopening that works goes to the extended log only, while
    // one that fails is logged as a new loss.
    ArmRetry();
    deferred.Rethrow();
}

void TSerialLink::Open() {
    const QString& device = FSettings.serialDevice;
    const std::optional<TSerialLine> line =
        ParseSerialLine(FSettings.serialBaud, FSettings.serialFraming, FSettings.serialFlow);
    if (device.isEmpty() || !line) {
        // Nothing to retry: the settings must change first.
        MainLog(device.isEmpty() ? QStringLiteral("? Serial port: no device set (--device PATH)")
                                 : QStringLiteral("? ") + PortText(device) +
                                       QStringLiteral(": baud, framing or flow refused, the port stays closed"));
        return;
    }
    FPort->setPortName(device);
    FPort->setBaudRate(line->baud);
    FPort->setDataBits(line->dataBits);
    FPort->setParity(line->parity);
    FPort->setStopBits(line->stopBits);
    FPort->setFlowControl(line->flow);
    if (!FPort->open(QIODevice::ReadWrite)) {
        // The state of the path is gathered beside the port's own error, so that the reason can
        // take account of a missing device or lacking rights. A directory counts as regularFile
        // too.
        const QFileInfo info(device);
        TSerialOpenFailure failure;
        failure.error = FPort->error();
        failure.errorText = FPort->errorString();
        failure.exists = info.exists();
        failure.regularFile = info.isFile() || info.isDir();
        failure.accessible = info.isReadable() && info.isWritable();
        OpenFailed(SerialOpenFailureText(failure));
        return;
    }
    // Numbers start at 1 and go up with each open, which leaves 0 to mean closed and keeps a late
    // event from matching a newer open.
    FConnection = ++FOpenCount;
    ++CaptureCounters.connects;
    FSince.start();
    StampLastMessage(FFields);
    StampSocketStart(FFields);
    const QString text = PortText(device) + QStringLiteral(" open, ") + line->Text();
    TDeferredError deferred;
    // FDown is read before it is cleared below, as it picks the wording: a return after a loss
    // states the time away, the first open of a start is logged plainly, and later ones go to the
    // extended log.
    if (FDown)
        deferred.Run([&] {
            MainLog(text + QStringLiteral(", back after ") + FloatToFixed(double(FDownFor.elapsed()) / 1000.0, 1) +
                    QStringLiteral(" seconds"));
        });
    else if (!FSaidOpen)
        deferred.Run([&] { MainLog(text); });
    else
        deferred.Run([&] { XLog(text); });
    FDown = false;
    FSaidOpen = true;
    // MadeConnection comes before the commands are written, and an error from it does not keep
    // them from being sent.
    deferred.Run([this] { MadeConnection(FConnection); });
    deferred.Run([this] { WriteOnOpen(); });
    deferred.Rethrow();
}

void TSerialLink::OpenFailed(const QString& why) {
    TDeferredError deferred;
    // Only the first failure of an outage is logged and starts FDownFor, so the time given on
    // return covers the whole outage, not just the last attempt.
    if (!FDown) {
        FDown = true;
        FDownFor.start();
        deferred.Run([&] {
            MainLog(QStringLiteral("? ") + PortText(FSettings.serialDevice) + QStringLiteral(" cannot be opened: ") +
                    why + QStringLiteral("; trying again after 1, 2, 4 ... seconds, at most ") +
                    QString::number(BackoffCap(FSettings)->count()));
        });
    }
    ArmRetry();
    deferred.Rethrow();
}

void TSerialLink::Lose(const QString& why) {
    TDeferredError deferred;
    // The last bytes are handed over while FConnection still carries their number; Close resets
    // it.
    const QByteArray rest = FPort->readAll();
    if (!rest.isEmpty())
        deferred.Run([&] { Received(rest, FConnection); });
    Close();
    if (!FDown) {
        FDown = true;
        FDownFor.start();
        deferred.Run([&] {
            MainLog(QStringLiteral("? ") + PortText(FSettings.serialDevice) + QStringLiteral(" went away (") + why +
                    QStringLiteral("); opening it again after 1, 2, 4 ... seconds, at most ") +
                    QString::number(BackoffCap(FSettings)->count()));
        });
    }
    ArmRetry();
    deferred.Rethrow();
}

void TSerialLink::Close() {
    if (!FConnection)
        return;
    // Cleared before the port is closed, so an error signalled during the close is ignored and a
    // nested Close returns at once. The saved number still tells EndedConnection which open ended.
    const quintptr connection = std::exchange(FConnection, 0);
    FWriteLeft = 0;
    FPort->close();
    EndedConnection(connection);
}

void TSerialLink::ArmRetry() {
    // A stop made while a loss is being handled, for instance from within Received, thus leaves no
    // retry behind.
    if (!FWanted)
        return;
    // The cap is set anew for each wait. With the default of 60 the waits run 1, 2, 4, 8, 16, 32
    // and then 60 s, before the spread of 20 % either way.
    FBackoff.SetCap(*BackoffCap(FSettings));
    FRetry->start(FBackoff.NextWait());
}

void TSerialLink::Read() {
    if (!FConnection)
        return;
    const QByteArray bytes = FPort->readAll();
    // Restarts the silence that Tick measures.
    FSince.start();
    FBackoff.DataReceived(std::chrono::milliseconds(FMonotonic.elapsed()));
    Received(bytes, FConnection);
}

// The one place the program sends anything down a link: the receiver's commands, after each open.
void TSerialLink::WriteOnOpen() {
    const QString& name = FSettings.serialOnOpen;
    if (name.isEmpty())
        return;
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        MainLog(QStringLiteral("? Cannot read ") + name + QStringLiteral(" for ") + FSettings.serialDevice +
                QStringLiteral(": ") + file.errorString());
        return;
    }
    const QByteArray bytes = file.readAll();
    // Both are set before the write: the bytesWritten handler counts FWriteLeft down, while
    // FWriteSize keeps the full size for its log line.
    FWriteSize = bytes.size();
    FWriteLeft = bytes.size();
    // With nothing to write, no bytesWritten signal would come, so the line is logged here.
    if (bytes.isEmpty()) {
        MainLog(QStringLiteral("Wrote 0 bytes of %1 to %2").arg(name, FSettings.serialDevice));
        return;
    }
    // This only queues the bytes; the handler logs them as written once the port has taken them
    // all.
    FPort->write(bytes);
}
