/*
 * Finds out whether root-only tests can run here by trying the operation itself, not by asking for
 * the user id. For a private mount namespace the mount table is read first, then a child process
 * makes one and mounts in it; for a port a socket is really bound. The answer is an empty string
 * for yes, or a reason that a skipped test can print.
 */
#include "NeedsRoot.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

bool RootIsMountPoint(const QByteArray& mountinfo) {
    // "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw": the fifth field is the mount point.
    for (const QByteArray& line : mountinfo.split('\n')) {
        // simplified() folds runs of blanks, so no empty field shifts the count. In "40 32 254:0 /
        // /srv rw" fields[3] is "/" but fields[4] is "/srv", so the line does not match.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 4 && fields[4] == "/")
            return true;
    }
    return false;
}

namespace {
QString Refused(const QString& detail) {
    return QStringLiteral("needs root: a private mount namespace cannot be made here (") + detail + QLatin1Char(')');
}

QString ProbePrivateMounts() {
    QFile mountinfo(QStringLiteral("/proc/self/mountinfo"));
    if (!mountinfo.open(QIODevice::ReadOnly))
        return Refused(QStringLiteral("/proc/self/mountinfo cannot be read"));
    if (!RootIsMountPoint(mountinfo.readAll()))
        return Refused(QStringLiteral("/ is not a mount point, as in a chroot"));
    // What the tests do inside, on a folder of the probe's own; it goes with the namespace.
    QTemporaryDir target;
    if (!target.isValid())
        return Refused(QStringLiteral("no temporary folder for the probe"));
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    // The path goes in as the shell's $0, not as part of the script, so no character in it is read
    // as shell syntax.
    probe.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                                            QStringLiteral("mount -t tmpfs -o size=64k tmpfs \"$0\""), target.path()});
    if (!probe.waitForStarted())
        return Refused(QStringLiteral("unshare cannot be started: ") + probe.errorString());
    if (!probe.waitForFinished(30000)) {
        probe.kill();
        probe.waitForFinished();
        return Refused(QStringLiteral("unshare -m did not end"));
    }
    // The shell ends with the status of mount, so a refused namespace and a refused mount both
    // arrive here, with their error text in the merged output.
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return Refused(QStringLiteral("unshare -m with a tmpfs mount: ") +
                       QString::fromLocal8Bit(probe.readAll()).trimmed());
    return QString();
}
} // namespace

QString WhyNoPrivateMounts() {
    // Initialised by the first call; later calls return the same text and start no process.
    static const QString why = ProbePrivateMounts();
    return why;
}

QString WhyNoPrivilegedPort(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return QStringLiteral("needs root: no socket to try port %1 with (%2)")
            .arg(QString::number(port), QString::fromLocal8Bit(std::strerror(errno)));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int result = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Saved before close(), which may overwrite errno.
    const int error = errno;
    ::close(fd);
    // In use by another is no lack of privilege: the test picks an address of its own.
    if (result == 0 || error == EADDRINUSE)
        return QString();
    QFile start(QStringLiteral("/proc/sys/net/ipv4/ip_unprivileged_port_start"));
    const QString first =
        start.open(QIODevice::ReadOnly) ? QString::fromLatin1(start.readAll()).trimmed() : QStringLiteral("unknown");
    // One arg() call with all three texts fills the places in a single pass, so a '%' in the error
    // text is not taken for a place.
    return QStringLiteral("needs root: port %1 cannot be bound by this user (%2; ports from %3 on are free to all)")
        .arg(QString::number(port), QString::fromLocal8Bit(std::strerror(error)), first);
}
