#pragma once

#include <QString>

// The system's own text for an error code, in the local encoding the system speaks.
QString ErrorText(int code);
// The text of the calling thread's last error (errno).
QString LastErrorText();
