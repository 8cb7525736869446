#pragma once

#include <QString>
#include <QtGlobal>

// True when the file system holding the existing path answers a query of its state (an absent mount does not).
bool VolumeAnswers(const QString& existingPath);
// Bytes free to an unprivileged user on the file system holding the path; -1 when unknown.
qint64 VolumeFreeBytes(const QString& path);
// Size of the open file, or -1 when the system cannot tell.
qint64 OpenFileSize(int fd);
