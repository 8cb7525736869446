#pragma once

#include <QString>

// The system's own text for an error code, in the local encoding the system speaks.
QString ErrorText(int code);
// The text of the calling thread's last error (errno).
QString LastErrorText();
// True for the codes that mean the volume or the user's quota is full.
bool IsOutOfSpace(int code);
