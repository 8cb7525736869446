#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Files by descriptor, where the program needs more than QFile gives: sync, exact open flags, reads and writes
// at an offset, the identity of an open file. Failures leave the reason in errno (ErrorText.h tells it).

// Closes the descriptor; false with the reason in errno (some file systems report a failed write only here).
bool CloseFile(int fd);
// True while the descriptor's file is still the one under the name (not removed or replaced since).
bool IsFileAt(int fd, const QString& path);
// Reads at most `size` bytes from `offset` on; the count read, 0 at the end, -1 on failure.
qint64 ReadFileAt(int fd, char* buffer, qint64 size, qint64 offset);
// Makes the bytes the file's whole content; false with the reason in errno.
bool OverwriteFile(int fd, const QByteArray& bytes);
// Removes the name; the open descriptors keep their file.
bool RemoveFileName(const QString& path);
// Makes an empty file with `mode` (before the umask) unless one exists; an existing file is left as it is.
void CreateFileIfMissing(const QString& path, int mode);
