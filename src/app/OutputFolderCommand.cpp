#include "OutputFolderCommand.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString Failure(const QString& folder, const QString& reason) {
    return QStringLiteral("vantrel: the output folder ") + folder + QStringLiteral(" was not made (") + reason +
           QStringLiteral("); the start will try again");
}

} // namespace

TOutputFolderResult MakeOutputFolder(const QString& folder, const QString& owner) {
    errno = 0;
    const passwd* user = ::getpwnam(owner.toLocal8Bit().constData());
    if (!user)
        return {2, QStringLiteral("vantrel: --make-output-folder: no user '") + owner + QStringLiteral("'")};
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;

    const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    QStringList missing;
    for (QString at = path;; at = QFileInfo(at).path()) {
        struct stat info {};
        if (::stat(QFile::encodeName(at).constData(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                return {0, Failure(path, at + QStringLiteral(" is not a folder"))};
            break;
        }
        // ENOTDIR: something above is not a folder, and is named when the walk comes to it.
        if (errno != ENOENT && errno != ENOTDIR)
            return {0, Failure(path, qt_error_string(errno))};
        missing.prepend(at);
        if (QFileInfo(at).path() == at)
            break;
    }
    for (const QString& at : missing) {
        const QByteArray name = QFile::encodeName(at);
        const bool leaf = at == path;
        // The mode is set after the umask has had its say: a service's umask would shut the owner out below.
        if ((::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) ||
            ::chmod(name.constData(), leaf ? 0750 : 0755) != 0)
            return {0, Failure(path, qt_error_string(errno))};
        if (leaf && ::geteuid() == 0 && ::chown(name.constData(), uid, gid) != 0)
            return {0, Failure(path, qt_error_string(errno))};
    }
    return {};
}
