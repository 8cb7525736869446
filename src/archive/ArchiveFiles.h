#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Size of the file, or -1 when there is none.
qint64 SizeOrMissing(const QString& path);
// Forces the file's data to the disk; false with the reason when it cannot be opened or synced.
bool SyncFileData(const QString& path, QString* error = nullptr);
// Makes a rename or removal in the folder durable.
void SyncFolder(const QString& folder);
// Appends the bytes with one write and forces them to the disk. A file left without a final line end (an
// earlier write cut short) gets one first, so a torn line never swallows the next. Throws EInOutError.
void AppendDurably(const QString& path, const QByteArray& line);
// Replaces the file's whole content by way of a synced temporary file and a rename. Throws EInOutError.
void ReplaceDurably(const QString& path, const QByteArray& content);
// Renames unless the target exists; false when it exists or the rename fails.
bool RenameNoReplace(const QString& from, const QString& to);
// Bytes free to an unprivileged user on the file system holding the folder; -1 when unknown.
qint64 FreeBytesOf(const QString& folder);
// Text of the current errno.
QString ErrnoText();
