/*
 * Turns option texts into usable numbers and checks texts before they are accepted. The getters
 * report no error: a text that does not parse becomes 0 or a default, and a number that is too
 * large is cut to a limit or also becomes the default. The Check functions use the same limits but
 * refuse instead.
 */
#include "ArchiveOptions.h"

#include "TGzipper.h"
#include "THookRunner.h"
#include "uUtility.h"

#include <limits>

namespace {
const qint64 MaxKeepDays = 1000000;
// 2^40 MiB is 2^60 bytes, which still fits in a qint64.
const qint64 MaxMinFreeMB = qint64(1) << 40;
const qint64 MaxHookTimeoutSeconds = 7 * 86400;

// A stored value was checked when it was loaded; any other text turns the option off.
qint64 PositiveWhole(const QString& text) {
    return WholeNumberIn(text, 1, std::numeric_limits<qint64>::max()).value_or(0);
}
} // namespace

int TArchiveOptions::KeepDays() const {
    // Cut to the limit before the cast, so the value fits an int: "2000000" gives 1000000.
    return static_cast<int>(qMin<qint64>(PositiveWhole(keepDays), MaxKeepDays));
}

qint64 TArchiveOptions::MinFreeMB() const {
    return qMin<qint64>(PositiveWhole(minFreeMB), MaxMinFreeMB);
}

int TArchiveOptions::HookTimeoutSeconds() const {
    // 0 does not mean "off" here: "0" or a bad text gives the default, while "700000" is cut to
    // 604800.
    const qint64 seconds = PositiveWhole(hookTimeout);
    return seconds > 0 ? static_cast<int>(qMin<qint64>(seconds, MaxHookTimeoutSeconds))
                       : THookRunner::DefaultTimeoutSeconds;
}

int TArchiveOptions::GzipLevel() const {
    // A level out of range falls back to the default; it is not moved to the nearest end.
    return static_cast<int>(
        WholeNumberIn(gzipLevel, TGzipper::MinLevel, TGzipper::MaxLevel).value_or(TGzipper::DefaultLevel));
}

QString CheckKeepDays(const QString& text) {
    return WholeNumberIn(text, 0, MaxKeepDays) ? QString()
                                               : QStringLiteral("a whole number of days, 0 for no age limit");
}

QString CheckMinFreeMB(const QString& text) {
    return WholeNumberIn(text, 0, MaxMinFreeMB) ? QString()
                                                : QStringLiteral("a whole number of MiB, 0 for no free-space floor");
}

QString CheckHookTimeout(const QString& text) {
    return WholeNumberIn(text, 1, MaxHookTimeoutSeconds)
               ? QString()
               : QStringLiteral("a whole number of seconds from 1 to %1").arg(MaxHookTimeoutSeconds);
}

QString CheckGzipLevel(const QString& text) {
    return WholeNumberIn(text, TGzipper::MinLevel, TGzipper::MaxLevel)
               ? QString()
               : QStringLiteral("a whole number from %1 (fastest) to %2 (smallest)")
                     .arg(TGzipper::MinLevel)
                     .arg(TGzipper::MaxLevel);
}

QString CheckSwitch(const QString& text) {
    // Tests whether a value was found, not the value itself, so "off" passes.
    return ParseSwitch(text) ? QString() : QStringLiteral("1 or 0 (also true/false, yes/no, on/off)");
}

std::optional<bool> ParseSwitch(const QString& text) {
    const QString word = text.trimmed().toLower();
    if (word == QLatin1String("true") || word == QLatin1String("yes") || word == QLatin1String("on"))
        return true;
    if (word == QLatin1String("false") || word == QLatin1String("no") || word == QLatin1String("off"))
        return false;
    // As the settings file reads a boolean: any integer other than 0, decimal or "0x" hexadecimal, means on.
    const std::optional<qint64> value = WholeNumberIn(word, std::numeric_limits<qint64>::min(),
                                                      std::numeric_limits<qint64>::max(), {.sign = true, .hex = true});
    if (!value)
        return std::nullopt;
    // "-1" and "0x10" give true, "0" and "0x0" give false.
    return *value != 0;
}
