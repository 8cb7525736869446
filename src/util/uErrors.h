#pragma once

#include <QString>
#include <exception>
#include <stdexcept>

// Base of the program's own errors; the message is UTF-8.
class EVantrelError : public std::runtime_error {
public:
    explicit EVantrelError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString Message() const { return QString::fromUtf8(what()); }
};

// A file could not be opened, created, written or closed.
class EInOutError : public EVantrelError {
    using EVantrelError::EVantrelError;
};
// A text is not a valid number.
class EConvertError : public EVantrelError {
    using EVantrelError::EVantrelError;
};
// A socket could not be opened, bound or closed.
class ESocketError : public EVantrelError {
    using EVantrelError::EVantrelError;
};
// The settings file could not be written.
class EIniFileError : public EVantrelError {
    using EVantrelError::EVantrelError;
};

// The demangled type name of the error, as messages show it ("EInOutError", "std::bad_alloc").
QString ErrorClassName(const std::exception& e);
// The error's message text.
QString ErrorMessage(const std::exception& e);
// Class name + ", Msg: " + message, the tail of every guarded-step message.
QString ErrorText(const std::exception& e);
