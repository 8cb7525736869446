#pragma once

#include <QString>

// The checks of the station's own settings keys, for the option table: empty when the value is valid, else
// what a valid one looks like.
QString CheckListenAddressKey(const QString& value);
QString CheckMaxBackoffKey(const QString& value);
QString CheckNtripVersionKey(const QString& value);
// An NTRIP version as the version list shows it: "1", "2" or "2s"; what is none of them shows as "2".
QString ShownNtripVersion(const QString& value);
QString CheckSerialBaudKey(const QString& value);
QString CheckSerialFramingKey(const QString& value);
QString CheckSerialFlowKey(const QString& value);
