#pragma once

#include <QString>
#include <QtGlobal>

// The path separator ('/' here) appended unless already last; empty stays empty.
QString IncludeTrailingBackslash(const QString& path);
// True when the file system holding the path (the nearest existing ancestor) answers a query of its state,
// so that callers do not wait on an absent mount.
bool VolumeReady(const QString& path);
bool FileExistsSafe(const QString& path);
bool FolderExistsSafe(const QString& path);
// Creates the folder of the file name with all missing parents; true when the folder exists afterwards.
bool EnsureFolderFor(const QString& filename);
// 0 when missing; the size; 1 when the file exists but cannot be opened or sized; 0 on any other failure.
qint64 FileSizeOf(const QString& path);
