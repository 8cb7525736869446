/*
 * Makes a folder by recursion: Make climbs until it meets an existing ancestor, then creates one
 * level at each return. A failure stops all levels below it, so reason keeps the text of the
 * topmost obstacle.
 */
#include "OutputFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

#include "uFileSizeEx.h"

namespace {

bool Make(const QString& folder, QString& reason) {
    const QByteArray path = QFile::encodeName(folder);
    struct stat info {};
    if (::stat(path.constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return true;
        reason = folder + QStringLiteral(" is not a folder");
        return false;
    }
    // ENOTDIR: something above is not a folder; the parent names it.
    if (errno != ENOENT && errno != ENOTDIR) {
        reason = qt_error_string(errno);
        return false;
    }
    const QString parent = QFileInfo(folder).path();
    // The root is its own parent, which ends the climb.
    if (parent != folder && !Make(parent, reason))
        return false;
    // The second look makes sure that what now has the name is a folder, since EEXIST is also
    // given for a file.
    if (::mkdir(path.constData(), 0777) == 0 || errno == EEXIST)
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
