/*
 * Turns the typed baud, framing and flow texts of a serial port into port settings, and words
 * settings and open failures for people. One parser per text serves both its check and
 * ParseSerialLine, so the two cannot disagree about what is valid. The flow name table is read in
 * both directions, for parsing and for printing. Nothing here opens a port or keeps state between
 * calls.
 */
#include "SerialLine.h"

#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QStringList>

#include "uUtility.h"

namespace {

struct TFlowName {
    const char* name;
    QSerialPort::FlowControl flow;
};
// A flow added here is parsed and printed at once, but the hint in CheckSerialFlow spells the
// names out and must be extended by hand.
constexpr TFlowName FlowNames[] = {{"none", QSerialPort::NoFlowControl},
                                   {"rtscts", QSerialPort::HardwareControl},
                                   {"xonxoff", QSerialPort::SoftwareControl}};

std::optional<qint32> ParseBaud(const QString& value) {
    const std::optional<qint64> baud = WholeNumberIn(value, 1, 100000000);
    // The accepted rates are those Qt lists for the platform, so a text valid on one system may be
    // refused on another.
    if (!baud || !QSerialPortInfo::standardBaudRates().contains(qint32(*baud)))
        return std::nullopt;
    return qint32(*baud);
}

std::optional<QSerialPort::FlowControl> ParseFlow(const QString& value) {
    // The compare is case-sensitive, unlike framing: " rtscts " matches, "RTSCTS" gives nothing.
    for (const TFlowName& f : FlowNames)
        if (value.trimmed() == QLatin1String(f.name))
            return f.flow;
    return std::nullopt;
}

// Writes to line only after the whole text matched, so a refused value leaves it untouched. "7e2"
// becomes seven data bits, even parity and two stop bits.
bool ParseFraming(const QString& value, TSerialLine& line) {
    static const QRegularExpression form(QStringLiteral("^([5-8])([NEO])([12])$"));
    const QRegularExpressionMatch match = form.match(value.trimmed().toUpper());
    if (!match.hasMatch())
        return false;
    // The cast works because Qt's DataBits values equal the number of bits, and the pattern lets
    // only 5 to 8 through.
    line.dataBits = QSerialPort::DataBits(match.captured(1).toInt());
    const QChar parity = match.captured(2).at(0);
    line.parity = parity == u'E'   ? QSerialPort::EvenParity
                  : parity == u'O' ? QSerialPort::OddParity
                                   : QSerialPort::NoParity;
    line.stopBits = match.captured(3) == QLatin1String("2") ? QSerialPort::TwoStop : QSerialPort::OneStop;
    return true;
}

QString FlowText(QSerialPort::FlowControl flow) {
    for (const TFlowName& f : FlowNames)
        if (f.flow == flow)
            return QLatin1String(f.name);
    return QString();
}

} // namespace

QString TSerialLine::Text() const {
    const QChar parityLetter = parity == QSerialPort::EvenParity  ? u'E'
                               : parity == QSerialPort::OddParity ? u'O'
                                                                  : u'N';
    return QString::number(baud) + u' ' + QString::number(int(dataBits)) + parityLetter +
           (stopBits == QSerialPort::TwoStop ? u'2' : u'1') + QStringLiteral(", flow ") + FlowText(flow);
}

QString CheckSerialBaud(const QString& value) {
    if (ParseBaud(value))
        return QString();
    QStringList rates;
    for (const qint32 rate : QSerialPortInfo::standardBaudRates())
        rates << QString::number(rate);
    return QStringLiteral("a standard rate: ") + rates.join(QStringLiteral(", "));
}

QString CheckSerialFraming(const QString& value) {
    TSerialLine line;
    return ParseFraming(value, line)
               ? QString()
               : QStringLiteral("data bits 5 to 8, parity N, E or O, stop bits 1 or 2, such as 8N1");
}

QString CheckSerialFlow(const QString& value) {
    return ParseFlow(value) ? QString() : QStringLiteral("none, rtscts or xonxoff");
}

std::optional<TSerialLine> ParseSerialLine(const QString& baud, const QString& framing, const QString& flow) {
    TSerialLine line;
    const std::optional<qint32> rate = ParseBaud(baud);
    const std::optional<QSerialPort::FlowControl> control = ParseFlow(flow);
    // One bad value refuses all three; no default is put in its place.
    if (!rate || !control || !ParseFraming(framing, line))
        return std::nullopt;
    line.baud = *rate;
    line.flow = *control;
    return line;
}

QString SerialOpenFailureText(const TSerialOpenFailure& failure) {
    // What the path is outranks the port's error: with exists false, even a PermissionError reads
    // as missing.
    if (!failure.exists)
        return QStringLiteral("missing (no such device)");
    if (failure.regularFile)
        return QStringLiteral("not a serial port (a file, not a device)");
    const QString detail = QStringLiteral(" (") + failure.errorText + u')';
    switch (failure.error) {
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("missing") + detail;
    case QSerialPort::PermissionError:
        // Root may open anything: refused all the same, the port is held by another opener (its lock file, or
        // the exclusive mode the tty was put in).
        return failure.accessible ? QStringLiteral("in use: another program holds it exclusively") + detail
                                  : QStringLiteral("permission denied") + detail;
    case QSerialPort::UnsupportedOperationError:
        return QStringLiteral("not a serial port") + detail;
    default:
        break;
    }
    return QStringLiteral("cannot be opened") + detail;
}
