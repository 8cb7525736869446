#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// An exclusive advisory lock on a whole lock file, held for as long as the descriptor that took it is open; two
// descriptors of one process conflict as well. Descriptors are closed with CloseFile.

struct TLockAttempt {
    enum class TResult { Locked, Busy, CannotOpen, CannotLock };
    TResult result = TResult::CannotOpen;
    int fd = -1;   // open unless CannotOpen: Busy lets the caller read the holder's file
    int error = 0; // the system's code with CannotOpen and CannotLock
};
// Opens the file, made with `mode` (before the umask) when missing, and locks it without waiting.
TLockAttempt TryLockFile(const QString& path, int mode);
// Waits until the lock is free; -1 when the file cannot be opened or locked.
int WaitLockFile(const QString& path, int mode);
