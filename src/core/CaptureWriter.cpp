#include "CaptureWriter.h"

#include <QFile>

#include "uErrors.h"
#include "uFileSizeEx.h"
#include "uGenericLogger.h"
#include "uUtility.h"

void AppendToFile(const QString& name, const QByteArray& bytes) {
    EnsureFolderFor(name);
    QFile file(name);
    // Append never truncates: a capture file only ever grows.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        throw EInOutError(QStringLiteral("Cannot open ") + name + QStringLiteral(": ") + file.errorString());
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    if (!written) {
        MainLog(QStringLiteral("?Error writing ") + IntToGrouped(bytes.size()) + QStringLiteral(" bytes to ") + name);
        file.unsetError();
    }
    file.close();
    if (written && file.error() != QFileDevice::NoError)
        throw EInOutError(QStringLiteral("Cannot close ") + name + QStringLiteral(": ") + file.errorString());
}
