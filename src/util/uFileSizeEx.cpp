/*
 * Answers questions about files and folders only once the volume holding them has responded.
 * VolumeReady climbs to the nearest existing ancestor and asks VolumeAnswers about it; the two
 * existence checks build on that, and folder creation and the size query build on those checks.
 */
#include "uFileSizeEx.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Volume.h"

QString IncludeTrailingBackslash(const QString& path) {
    if (path.isEmpty() || path.endsWith(QDir::separator()))
        return path;
    return path + QDir::separator();
}

bool VolumeReady(const QString& path) {
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // A file about to be created is judged by the volume that will hold it.
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).path();
        // The root is its own parent, so the climb ends here instead of looping.
        if (parent == existing)
            return false;
        existing = parent;
    }
    return VolumeAnswers(existing);
}

bool FileExistsSafe(const QString& path) {
    return !path.isEmpty() && VolumeReady(path) && QFileInfo(path).isFile();
}

bool FolderExistsSafe(const QString& path) {
    return !path.isEmpty() && VolumeReady(path) && QFileInfo(path).isDir();
}

bool EnsureFolderFor(const QString& filename) {
    const QString folder = QFileInfo(filename).path();
    if (folder.isEmpty() || folder == QLatin1String("."))
        return true;
    if (!FolderExistsSafe(folder))
        QDir().mkpath(folder);
    // Asked again instead of using mkpath's result, so a folder that another process made
    // meanwhile counts too.
    return FolderExistsSafe(folder);
}

qint64 FileSizeOf(const QString& path) {
    try {
        if (!FileExistsSafe(path))
            return 0;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        const qint64 size = OpenFileSize(file.handle());
        return size < 0 ? 1 : size;
    } catch (...) {
        // Callers poll sizes for display and rotation; a failed query must not abort them.
        return 0;
    }
}
