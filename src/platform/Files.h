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

// How a file is opened; every descriptor stays out of child processes.
enum class TOpenFor {
    Reading,   // read only
    Folder,    // a folder, read only, to sync its entries
    Capture,   // write, append, create with 0666 before the umask
    Record,    // read and write, append, create with 0644
    Replacing, // write, create with 0644, truncate
};
// The descriptor, or -1 with the reason in errno.
int OpenFile(const QString& path, TOpenFor how);
// Forces the file's data (and what reading it back needs) to the disk.
bool SyncData(int fd);
// Forces the file's data and metadata, a folder's entries, to the disk.
bool SyncAll(int fd);
// Writes all the bytes, going on after interruptions and short writes.
bool WriteAllTo(int fd, const char* data, qint64 size);
// Where the file ends; -1 when it cannot tell.
qint64 SeekToEnd(int fd);

struct TBytesView {
    const char* data = nullptr;
    qint64 size = 0;
};
// The most pieces one WriteGathered takes.
int GatherLimit();
// Writes the pieces in order with one call; the count written (possibly short), or -1 with the reason in errno.
qint64 WriteGathered(int fd, const TBytesView* pieces, int count);

// Renames over an existing target in one step, so readers see the old file or the new one, never neither.
bool ReplaceFileName(const QString& from, const QString& to);
// Renames unless the target exists; false when it exists or the rename fails.
bool RenameUnlessTaken(const QString& from, const QString& to);

// What the name leads to, following links.
struct TPathInfo {
    bool exists = false;
    bool isFolder = false;
    bool isRegular = false;
    qint64 size = 0;
    qint64 allocated = 0;    // bytes the file takes on the disk
    qint64 modifiedSecs = 0; // since the Unix epoch
    int error = 0;           // the system's code when it does not exist or cannot be asked
};
TPathInfo PathInfo(const QString& path);
// Makes one folder with `mode` (before the umask); false with errno, EEXIST when something is there already.
bool MakeOneFolder(const QString& path, int mode);
// Sets the access bits of the open file, or of the named one; false with the reason in errno.
bool SetFileMode(int fd, int mode);
bool SetPathMode(const QString& path, int mode);
