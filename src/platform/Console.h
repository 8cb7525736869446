#pragma once

#include <QtGlobal>

// The program's standard streams at the level of the system.

int StandardOutputFd();
int StandardErrorFd();
// The device and file numbers of what the descriptor is open on; false when the system cannot tell.
bool OpenFileIdentity(int fd, qulonglong& device, qulonglong& node);
// Makes the C library's stderr a line-buffered stream whose bytes go to `write`, which must take them all;
// false when the stream cannot be made (stderr is left as it was).
using TStreamWriter = void (*)(const char* data, qint64 size);
bool ReplaceStandardErrorStream(TStreamWriter write);
