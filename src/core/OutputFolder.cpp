#include "OutputFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include "Files.h"

#include "uFileSizeEx.h"

namespace {

bool Make(const QString& folder, QString& reason) {
    const TPathInfo info = PathInfo(folder);
    if (info.exists) {
        if (info.isFolder)
            return true;
        reason = folder + QStringLiteral(" is not a folder");
        return false;
    }
    // ENOTDIR: something above is not a folder; the parent names it.
    if (info.error != ENOENT && info.error != ENOTDIR) {
        reason = qt_error_string(info.error);
        return false;
    }
    const QString parent = QFileInfo(folder).path();
    if (parent != folder && !Make(parent, reason))
        return false;
    if (MakeOneFolder(folder, 0777) || errno == EEXIST)
        return Make(folder, reason); // made here, or by someone else meanwhile
    reason = qt_error_string(errno);
    return false;
}

} // namespace

bool MakeFolder(const QString& folder, QString& reason) {
    if (folder.isEmpty())
        return true;
    // An absolute, cleaned path lets each path() call step up exactly one real level.
    return Make(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()), reason);
}

bool MakeFolderFor(const QString& fileName, QString& reason) {
    return MakeFolder(QFileInfo(fileName).path(), reason);
}

QString FolderFailure(const QString& folder, const QString& reason) {
    return QStringLiteral("Cannot create folder ") +
           IncludeTrailingBackslash(QDir::cleanPath(QFileInfo(folder).absoluteFilePath())) + QStringLiteral(": ") +
           reason;
}
