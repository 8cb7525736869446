#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

#include "TDateTime.h"

QString PadLeft(const QString& text, int width, QChar ch);
QString PadRight(const QString& text, int width, QChar ch);
// Removes every character whose upper-case form (only a to z are upper-cased) is not in the upper-cased allowed text.
QString KeepChars(const QString& text, const QString& allowed);
int CountChar(QChar ch, const QString& text);

// Locale separators in force; tests may replace them.
QChar ThousandsSeparator();
QChar DecimalSeparator();
void SetNumberSeparators(QChar thousands, QChar decimal);
void ResetNumberSeparators(); // back to QLocale::system()

double StrToFloatLenient(const QString& text, double defaultValue);
QString GroupDigits(const QString& text);
QString IntToGrouped(qint64 value);
QString FloatToFixed(double value, int decimals);
QString FloatToGrouped(double value, int decimals);
QString YesNo(bool flag);
QString AppendWord(const QString& text, const QString& word);
QString StripQuotes(const QString& text);
double SecondsSince(TDateTime time);
QString DurationText(quint32 seconds);
// Trims blanks and control characters from both ends (the framework's Trim).
QString TrimText(const QString& text);

// How a whole number may be written besides ASCII decimal digits.
struct TWholeNumberForm {
    bool sign = false; // a '+' or '-' before decimal digits
    bool hex = false;  // "0x" or "0X" and hexadecimal digits, without a sign
};
// The whole number the text writes (blanks at either end aside), when it lies in [low, high]; nothing for any other
// text. Only ASCII digits count: locale digits, a unit or a fraction is a typo, never a number meant.
std::optional<qint64> WholeNumberIn(const QString& text, qint64 low, qint64 high, TWholeNumberForm form = {});
