#include "uKnownFolders.h"

#include "uFileSizeEx.h"

#include <QStandardPaths>

#include <exception>

QString SpecialFolder(TKnownFolder kind) {
    // Callers treat empty text as "no such folder", so no failure may escape from here.
    try {
        QStandardPaths::StandardLocation location;
        switch (kind) {
        case TKnownFolder::LocalAppData:
            location = QStandardPaths::GenericDataLocation;
            break;
        case TKnownFolder::Documents:
            location = QStandardPaths::DocumentsLocation;
            break;
        default:
            return QString();
        }
        const QString path = QStandardPaths::writableLocation(location);
        return path.isEmpty() ? QString() : IncludeTrailingBackslash(path);
    } catch (...) {
        return QString();
    }
}
