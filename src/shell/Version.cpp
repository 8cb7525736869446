/*
 * Turns the VANTREL_VERSION macro into strings, the labelled one built once.
 */
#include "Version.h"

QString FileVersion() {
    return QStringLiteral(VANTREL_VERSION);
}

QString VersionText() {
    static const QString text = QStringLiteral("Ver: ") + FileVersion();
    return text;
}
