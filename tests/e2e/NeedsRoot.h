#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Tests that give the program a private mount namespace (bind mounts over /etc files, a small tmpfs) or bind a
// privileged port can run only where root may do so; elsewhere they are skipped with the reason these return.

// Whether some mount of the /proc/<pid>/mountinfo text has "/" as its mount point. A chroot into a plain folder
// has none, and there "unshare -m" fails as it cannot make "/" private.
bool RootIsMountPoint(const QByteArray& mountinfo);

// Empty when a private mount namespace with mounts of its own can be made here; else why not. Found out once.
QString WhyNoPrivateMounts();

// Empty when this process may bind `port` (below 1024) on 127.0.0.1, in use by another or not; else why not.
QString WhyNoPrivilegedPort(quint16 port);
