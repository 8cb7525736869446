/*
 * Turns errno codes into text and recognises a full disk or exhausted quota.
 */
#include "ErrorText.h"

#include <cerrno>
#include <cstring>

QString ErrorText(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

QString LastErrorText() {
    return ErrorText(errno);
}

bool IsOutOfSpace(int code) {
    return code == ENOSPC || code == EDQUOT;
}
