/*
 * Puts the link code's checks in the form TOptionRow::check takes, text in and text out. Apart
 * from the two NTRIP version functions, each passes its value on and hands back the answer.
 */
#include "StationKeys.h"

#include "NtripRequest.h"
#include "SerialLine.h"
#include "ServerLink.h"
#include "TReconnectTimer.h"

QString CheckListenAddressKey(const QString& value) {
    return CheckListenAddress(value);
}

QString CheckMaxBackoffKey(const QString& value) {
    return CheckMaxBackoff(value);
}

QString CheckNtripVersionKey(const QString& value) {
    return ParseNtripVersion(value) ? QString() : QStringLiteral("1, 2 or 2s");
}

// Text that does not parse is shown as TNtripVersion::Two, although CheckNtripVersionKey refuses
// it.
QString ShownNtripVersion(const QString& value) {
    return NtripVersionText(ParseNtripVersion(value).value_or(TNtripVersion::Two));
}

QString CheckSerialBaudKey(const QString& value) {
    return CheckSerialBaud(value);
}

QString CheckSerialFramingKey(const QString& value) {
    return CheckSerialFraming(value);
}

QString CheckSerialFlowKey(const QString& value) {
    return CheckSerialFlow(value);
}
