#include "OutputFolderCommand.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>

#include "Files.h"
#include "FolderOwner.h"

namespace {

QString Failure(const QString& folder, const QString& reason) {
    return QStringLiteral("vantrel: the output folder ") + folder + QStringLiteral(" was not made (") + reason +
           QStringLiteral("); the start will try again");
}

} // namespace

TOutputFolderResult MakeOutputFolder(const QString& folder, const QString& owner) {
    const TAccount account = LookUpAccount(owner);
    if (!account.found)
        return {2, QStringLiteral("vantrel: --make-output-folder: no user '") + owner + QStringLiteral("'")};

    const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    QStringList missing;
    for (QString at = path;; at = QFileInfo(at).path()) {
        const TPathInfo info = PathInfo(at);
        if (info.exists) {
            if (!info.isFolder)
                return {0, Failure(path, at + QStringLiteral(" is not a folder"))};
            break;
        }
        // ENOTDIR: something above is not a folder, and is named when the walk comes to it.
        if (info.error != ENOENT && info.error != ENOTDIR)
            return {0, Failure(path, qt_error_string(info.error))};
        missing.prepend(at);
        if (QFileInfo(at).path() == at)
            break;
    }
    for (const QString& at : missing) {
        const bool leaf = at == path;
        // The mode is set after the umask has had its say: a service's umask would shut the owner out below.
        if ((!MakeOneFolder(at, 0700) && errno != EEXIST) || !SetPathMode(at, leaf ? 0750 : 0755))
            return {0, Failure(path, qt_error_string(errno))};
        if (leaf && MayGiveAway() && !GiveTo(at, account))
            return {0, Failure(path, qt_error_string(errno))};
    }
    return {};
}
