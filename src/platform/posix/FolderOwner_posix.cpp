/*
 * Finds an account's numeric ids and hands a path over to it.
 */
#include "FolderOwner.h"

#include <QFile>
#include <cerrno>
#include <pwd.h>
#include <unistd.h>

TAccount LookUpAccount(const QString& name) {
    errno = 0;
    const passwd* user = ::getpwnam(name.toLocal8Bit().constData());
    if (!user)
        return {};
    return {.found = true, .user = static_cast<qint64>(user->pw_uid), .group = static_cast<qint64>(user->pw_gid)};
}

bool MayGiveAway() {
    // Giving files to another user normally takes root's rights.
    return ::geteuid() == 0;
}

bool GiveTo(const QString& path, const TAccount& account) {
    // chown follows a symbolic link, so the link's target changes owner.
    return ::chown(QFile::encodeName(path).constData(), static_cast<uid_t>(account.user),
                   static_cast<gid_t>(account.group)) == 0;
}
