#pragma once

#include <QString>
#include <exception>
#include <stdexcept>
#include <utility>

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

// Holds the first error raised by steps that must not stop the steps after them (a log line that
// cannot reach the log file must not stop a flush or a restart); Rethrow raises it afterwards.
class TDeferredError {
public:
    template <typename F> void Run(F&& step) {
        try {
            step();
        } catch (...) {
            if (!FFirst)
                FFirst = std::current_exception();
        }
    }
    void Rethrow() {
        if (FFirst)
            std::rethrow_exception(std::exchange(FFirst, nullptr));
    }

private:
    std::exception_ptr FFirst;
};
