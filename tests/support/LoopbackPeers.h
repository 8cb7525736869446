#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>

#include "support/Pattern.h"

// The server components cannot tell which port they got for 0, so they are given one that was free a moment ago.
inline quint16 FreePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::AnyIPv4, 0))
        return 0;
    return probe.serverPort();
}
