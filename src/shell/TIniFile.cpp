#include "TIniFile.h"

#include "uErrors.h"

#include <QFile>
#include <QSaveFile>

#include <limits>

namespace {

const QChar ByteOrderMark(0xFEFF);

bool IsComment(const QString& trimmed) {
    return trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#'));
}

// The section name when the line is a header, otherwise a null string.
QString SectionNameOf(const QString& line) {
    const QString trimmed = line.trimmed();
    if (trimmed.size() < 2 || !trimmed.startsWith(QLatin1Char('[')) || !trimmed.endsWith(QLatin1Char(']')))
        return QString();
    QString name = trimmed.mid(1, trimmed.size() - 2).trimmed();
    if (name.isNull())
        name = QStringLiteral(""); // "[]" is still a header; keep it distinct from "not a header"
    return name;
}

bool IsSectionHeader(const QString& line) {
    return !SectionNameOf(line).isNull();
}

// The trimmed key when the line is "key=value", otherwise a null string.
QString KeyNameOf(const QString& line) {
    const QString trimmed = line.trimmed();
    if (IsComment(trimmed) || IsSectionHeader(trimmed))
        return QString();
    const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
    if (eq < 0)
        return QString();
    QString key = trimmed.left(eq).trimmed();
    if (key.isNull())
        key = QStringLiteral("");
    return key;
}

QString ValueOf(const QString& line) {
    QString value = line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
    if (value.size() >= 2) {
        const QChar first = value.front();
        if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && value.back() == first)
            value = value.mid(1, value.size() - 2);
    }
    return value;
}

bool SameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

struct TSectionSpan {
    qsizetype header = -1; // -1 when the section is absent
    qsizetype end = 0;     // one past its last line
};

TSectionSpan FindSection(const QStringList& lines, const QString& section) {
    TSectionSpan span;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString name = SectionNameOf(lines[i]);
        if (name.isNull())
            continue;
        if (span.header >= 0) {
            span.end = i;
            return span;
        }
        if (SameName(name, section))
            span.header = i;
    }
    span.end = lines.size();
    return span;
}

qsizetype FindKey(const QStringList& lines, const TSectionSpan& span, const QString& key) {
    for (qsizetype i = span.header + 1; i < span.end; ++i) {
        const QString name = KeyNameOf(lines[i]);
        if (!name.isNull() && SameName(name, key))
            return i;
    }
    return -1;
}

// Only ASCII digits count: locale digits or Qt's lenient parsing would accept text no one meant as a number.
bool ParseInteger(const QString& text, int& result) {
    const bool hex = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    qsizetype pos = hex ? 2 : 0;
    bool negative = false;
    if (!hex && pos < text.size() && (text[pos] == QLatin1Char('+') || text[pos] == QLatin1Char('-'))) {
        negative = text[pos] == QLatin1Char('-');
        ++pos;
    }
    if (pos >= text.size())
        return false;
    const int base = hex ? 16 : 10;
    const qint64 limit = negative ? -qint64(std::numeric_limits<int>::min()) : std::numeric_limits<int>::max();
    qint64 value = 0;
    for (; pos < text.size(); ++pos) {
        const char16_t c = text[pos].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (hex && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (hex && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return false;
        value = value * base + digit;
        if (value > limit)
            return false;
    }
    result = int(negative ? -value : value);
    return true;
}

} // namespace

TIniFile::TIniFile(const QString& fileName) : FFileName(fileName) {
    Load(); // a file that cannot be read gives every default, as a missing one does
}

bool TIniFile::Load() {
    FLines.clear();
    FCrLf = false;
    FByteOrderMark = false;
    QFile file(FFileName);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    // Checked on the bytes: the UTF-8 decoder drops a leading mark silently.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        FByteOrderMark = true;
        bytes.remove(0, 3);
    }
    const QString text = QString::fromUtf8(bytes);
    // The first line break decides the style the file is rewritten in.
    const qsizetype firstBreak = text.indexOf(QLatin1Char('\n'));
    FCrLf = firstBreak > 0 && text[firstBreak - 1] == QLatin1Char('\r');
    FLines = text.split(QLatin1Char('\n'));
    if (FLines.last().isEmpty())
        FLines.removeLast(); // the final line break does not start another line
    for (QString& line : FLines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    return true;
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const {
    const TSectionSpan span = FindSection(FLines, section);
    if (span.header < 0)
        return defaultValue;
    const qsizetype line = FindKey(FLines, span, key);
    return line < 0 ? defaultValue : ValueOf(FLines[line]);
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) const {
    int value = 0;
    return ParseInteger(ReadString(section, key, QString()).trimmed(), value) ? value : defaultValue;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    // Every write starts from the file as it is now, so keys another instance wrote meanwhile survive; a file
    // that is there but cannot be read is not replaced by what little this write knows.
    if (!Load())
        throw EIniFileError(QStringLiteral("Unable to write to ") + FFileName);
    QStringList lines = FLines;
    const TSectionSpan span = FindSection(lines, section);
    if (span.header < 0) {
        lines.append(QLatin1Char('[') + section + QLatin1Char(']'));
        lines.append(key + QLatin1Char('=') + value);
    } else if (const qsizetype existing = FindKey(lines, span, key); existing >= 0) {
        lines[existing] = KeyNameOf(lines[existing]) + QLatin1Char('=') + value;
    } else {
        // After the last key, so comments and blank lines that lead into the next section stay with it.
        qsizetype insertAt = span.header + 1;
        for (qsizetype i = span.header + 1; i < span.end; ++i)
            if (!KeyNameOf(lines[i]).isNull())
                insertAt = i + 1;
        lines.insert(insertAt, key + QLatin1Char('=') + value);
    }
    SaveLines(lines);
    FLines = lines;
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::SaveLines(const QStringList& lines) const {
    const QString lineBreak = FCrLf ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QString text;
    if (FByteOrderMark)
        text += ByteOrderMark;
    for (const QString& line : lines)
        text += line + lineBreak;
    // A save file replaces the old one only once the new one is complete, so a crash or a full disk never
    // leaves half a settings file behind.
    QSaveFile file(FFileName);
    const QByteArray bytes = text.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw EIniFileError(QStringLiteral("Unable to write to ") + FFileName);
}
