#pragma once

#include <QSerialPort>
#include <QString>
#include <optional>

// How a serial port is set up, from the site's SerialBaud, SerialFraming and SerialFlow as typed.
struct TSerialLine {
    qint32 baud = 115200;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    QSerialPort::FlowControl flow = QSerialPort::NoFlowControl;

    // "115200 8N1, flow none", as the log says it.
    QString Text() const;
};

inline const QString DefaultSerialBaud = QStringLiteral("115200");
inline const QString DefaultSerialFraming = QStringLiteral("8N1");
inline const QString DefaultSerialFlow = QStringLiteral("none");

// Each is empty when the value is valid, else what a valid one looks like.
QString CheckSerialBaud(const QString& value);
QString CheckSerialFraming(const QString& value);
QString CheckSerialFlow(const QString& value);

// The line, or nothing when a value fails its check.
std::optional<TSerialLine> ParseSerialLine(const QString& baud, const QString& framing, const QString& flow);

// Why a port could not be opened, in words: from the port's error and what the path is.
struct TSerialOpenFailure {
    QSerialPort::SerialPortError error = QSerialPort::UnknownError;
    QString errorText; // the port's errorString()
    bool exists = true;
    bool regularFile = false; // a file or a folder, not a device
    bool accessible = true;   // readable and writable by this process
};
QString SerialOpenFailureText(const TSerialOpenFailure& failure);
