/*
 * Builds error text from an exception's run-time type and its what().
 */
#include "uErrors.h"

#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <typeinfo>

QString ErrorClassName(const std::exception& e) {
    const char* mangled = typeid(e).name();
    int status = 0;
    // The demangled name comes from malloc, so free must release it.
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                          &std::free);
    // If demangling fails, the raw mangled name is returned.
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : mangled);
}

QString ErrorMessage(const std::exception& e) { return QString::fromUtf8(e.what()); }

QString ErrorText(const std::exception& e) { return ErrorClassName(e) + QStringLiteral(", Msg: ") + ErrorMessage(e); }
