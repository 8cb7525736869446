#include "TIniFile.h"

#include "FileLock.h"
#include "Files.h"
#include "uErrors.h"
#include "uUtility.h"

#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <QScopeGuard>

#include <algorithm>
#include <limits>
#include <mutex>

namespace {

const QByteArray Utf8ByteOrderMark = "\xEF\xBB\xBF";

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

bool IsQuote(QChar c) {
    return c == QLatin1Char('"') || c == QLatin1Char('\'');
}

QString ValueOf(const QString& line) {
    QString value = line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
    if (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front())
        value = value.mid(1, value.size() - 2);
    return value;
}

// Quoted where reading would otherwise trim blanks or strip a pair of quotes.
QString StoredValue(const QString& value) {
    const bool quote =
        value != value.trimmed() || (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front());
    return quote ? QLatin1Char('"') + value + QLatin1Char('"') : value;
}

// A control character, or one that other readers may take for a line break.
bool IsUnstorable(QChar c) {
    return c.category() == QChar::Other_Control || c == QChar(0x2028) || c == QChar(0x2029);
}

bool HasUnstorable(const QString& text) {
    return std::any_of(text.begin(), text.end(), IsUnstorable);
}

// A name as a message shows it: its control characters escaped, so the message stays one line.
QString Shown(const QString& name) {
    QString shown;
    for (const QChar c : name) {
        if (c == QLatin1Char('\n'))
            shown += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            shown += QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            shown += QStringLiteral("\\t");
        else if (IsUnstorable(c))
            shown += c.unicode() < 0x100 ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                                         : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

bool SameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

struct TSectionSpan {
    qsizetype header = -1; // -1 when the section is absent
    qsizetype end = 0;     // one past its last line
};

// Templates only because the line type is private to the class.
template <typename TLines> TSectionSpan FindSection(const TLines& lines, const QString& section) {
    TSectionSpan span;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString name = SectionNameOf(lines[i].text);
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

template <typename TLines> qsizetype FindKey(const TLines& lines, const TSectionSpan& span, const QString& key) {
    for (qsizetype i = span.header + 1; i < span.end; ++i) {
        const QString name = KeyNameOf(lines[i].text);
        if (!name.isNull() && SameName(name, key))
            return i;
    }
    return -1;
}

// flock conflicts between two descriptors of one process too, so holds of one file are counted per process.
struct TProcessLock {
    int fd = -1;
    int depth = 0;
};
QHash<QString, TProcessLock>& ProcessLocks() {
    static QHash<QString, TProcessLock> locks;
    return locks;
}
// Saves run on the worker thread while the event loop may read or, in tests, hold a file.
std::mutex& ProcessLocksMutex() {
    static std::mutex mutex;
    return mutex;
}

// False when another instance holds the lock. Never waits: the event loop must not stall on another process.
// heldFd: a descriptor of the lock file locked already, taken over.
bool TakeProcessLock(const QString& lockFile, int heldFd) {
    const std::lock_guard guard(ProcessLocksMutex());
    TProcessLock& lock = ProcessLocks()[lockFile];
    if (lock.depth > 0) {
        if (heldFd >= 0)
            CloseFile(heldFd);
        ++lock.depth;
        return true;
    }
    if (heldFd >= 0) {
        lock.fd = heldFd;
        lock.depth = 1;
        return true;
    }
    // Without a lock file (no folder, a read-only one) the write fails as well and says so; nothing to wait for.
    const TLockAttempt attempt = TryLockFile(lockFile, 0666);
    if (attempt.result == TLockAttempt::TResult::Busy) {
        CloseFile(attempt.fd);
        ProcessLocks().remove(lockFile);
        return false;
    }
    lock.fd = attempt.fd;
    lock.depth = 1;
    return true;
}

void DropProcessLock(const QString& lockFile) {
    const std::lock_guard guard(ProcessLocksMutex());
    const auto it = ProcessLocks().find(lockFile);
    if (it == ProcessLocks().end() || --it->depth > 0)
        return;
    if (it->fd >= 0)
        CloseFile(it->fd); // releases the lock
    ProcessLocks().erase(it);
}

} // namespace

TIniFile::TUpdate::TUpdate(TIniFile& ini) : FIni(ini), FHeld(ini.BeginUpdate()) {}

TIniFile::TUpdate::~TUpdate() {
    if (FHeld)
        FIni.EndUpdate();
}

int TIniFile::WaitForLock(const QString& lockFileName) {
    return WaitLockFile(lockFileName, 0666);
}

bool TIniFile::BeginUpdate(int heldLockFd) {
    if (FUpdateDepth > 0 && heldLockFd >= 0)
        CloseFile(heldLockFd);
    if (FUpdateDepth > 0 || TakeProcessLock(LockFileName(), heldLockFd)) {
        ++FUpdateDepth;
        return true;
    }
    return false;
}

void TIniFile::EndUpdate() {
    if (--FUpdateDepth == 0)
        DropProcessLock(LockFileName());
}

TIniFile::TIniFile(const QString& fileName) : FFileName(fileName) {
    Load(); // a file that cannot be read gives every default, as a missing one does
}

TIniFile::TIniFile(const QString& fileName, TUnread) : FFileName(fileName) {}

bool TIniFile::Load() {
    FLines.clear();
    FLineBreak = "\n";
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
    if (bytes.startsWith(Utf8ByteOrderMark)) {
        FByteOrderMark = true;
        bytes.remove(0, Utf8ByteOrderMark.size());
    }
    // The lines stay bytes: a line the program does not change goes back as it came, even when it is not
    // valid UTF-8 (a folder name in another encoding, say).
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype lf = bytes.indexOf('\n', start);
        TLine line;
        if (lf < 0) {
            line.bytes = bytes.mid(start);
            start = bytes.size();
        } else {
            const bool crLf = lf > start && bytes[lf - 1] == '\r';
            line.bytes = bytes.mid(start, lf - start - (crLf ? 1 : 0));
            line.end = crLf ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
            start = lf + 1;
        }
        line.text = QString::fromUtf8(line.bytes);
        FLines.append(line);
    }
    if (!FLines.isEmpty() && FLines.first().end == "\r\n")
        FLineBreak = "\r\n";
    return true;
}

bool TIniFile::SectionExists(const QString& section) const {
    return FindSection(FLines, section).header >= 0;
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const {
    const auto span = FindSection(FLines, section);
    if (span.header < 0)
        return defaultValue;
    const qsizetype line = FindKey(FLines, span, key);
    return line < 0 ? defaultValue : ValueOf(FLines[line].text);
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) const {
    return static_cast<int>(WholeNumberIn(ReadString(section, key, QString()), std::numeric_limits<int>::min(),
                                          std::numeric_limits<int>::max(), {.sign = true, .hex = true})
                                .value_or(defaultValue));
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::CheckWritable(const TWrite& write) const {
    const QString& section = write.section;
    const QString& key = write.key;
    const QString& value = write.value;
    const auto refuse = [&](const QString& reason) {
        throw EIniFileError(QStringLiteral("Unable to write \"") + Shown(key) + QStringLiteral("\" in [") +
                            Shown(section) + QStringLiteral("] to ") + FFileName + QStringLiteral(": ") + reason);
    };
    // Written as they are, these would end the line, open a section or a key of their own, or read back
    // as another name.
    if (HasUnstorable(section) || section.contains(QLatin1Char(']')) || section != section.trimmed())
        refuse(QStringLiteral("a section name holds ']', a control character or a blank at either end"));
    if (key.isEmpty() || HasUnstorable(key) || key.contains(QLatin1Char('=')) || key != key.trimmed() ||
        key.startsWith(QLatin1Char(';')) || key.startsWith(QLatin1Char('#')) || key.startsWith(QLatin1Char('[')))
        refuse(QStringLiteral("a key name is empty, holds '=', a control character or a blank at either end, or "
                              "begins with ';', '#' or '['"));
    if (HasUnstorable(value))
        refuse(QStringLiteral("the value holds a line break or other control character"));
}

TIniFile::TLine TIniFile::NewLine(const QByteArray& bytes) const {
    return TLine{bytes, FLineBreak, QString::fromUtf8(bytes)};
}

bool TIniFile::Apply(QList<TLine>& lines, const TWrite& write) const {
    const QString& section = write.section;
    const QString& key = write.key;
    const QByteArray stored = StoredValue(write.value).toUtf8();
    const auto span = FindSection(lines, section);
    const qsizetype existing = span.header < 0 ? -1 : FindKey(lines, span, key);
    if (existing < 0 && write.onlyWhenPresent)
        return false;
    if (span.header < 0) {
        lines.append(NewLine('[' + section.toUtf8() + ']'));
        lines.append(NewLine(key.toUtf8() + '=' + stored));
    } else if (existing >= 0) {
        TLine& line = lines[existing];
        // The same value read back, such as a folder name in another encoding that the window shows with
        // replacement characters, leaves the line as it is.
        if (ValueOf(line.text) == write.value)
            return false;
        // The key keeps its spelling; its bytes matched the name, so they are valid UTF-8.
        line.bytes = line.bytes.left(line.bytes.indexOf('=')).trimmed() + '=' + stored;
        line.text = QString::fromUtf8(line.bytes);
    } else {
        // After the last key, so comments and blank lines that lead into the next section stay with it.
        qsizetype insertAt = span.header + 1;
        for (qsizetype i = span.header + 1; i < span.end; ++i)
            if (!KeyNameOf(lines[i].text).isNull())
                insertAt = i + 1;
        lines.insert(insertAt, NewLine(key.toUtf8() + '=' + stored));
    }
    return true;
}

TIniFile::TSave TIniFile::Save(const QList<TWrite>& writes, int heldLockFd) {
    for (const TWrite& write : writes)
        CheckWritable(write);
    if (!BeginUpdate(heldLockFd))
        return TSave::LockHeld;
    const auto end = qScopeGuard([this] { EndUpdate(); });
    // The save starts from the file as it is now, under the lock, so keys another instance wrote survive; a
    // file that is there but cannot be read is not replaced by what little this save knows.
    if (!Load())
        throw EIniFileError(QStringLiteral("Unable to write to ") + FFileName);
    QList<TLine> lines = FLines;
    bool changed = false;
    for (const TWrite& write : writes)
        changed = Apply(lines, write) || changed;
    if (changed) {
        SaveLines(lines);
        FLines = lines;
    }
    return TSave::Saved;
}

void TIniFile::Write(const TWrite& write) {
    if (FCollecting) {
        CheckWritable(write);
        Apply(FLines, write);
        const auto same = std::find_if(FCollected.begin(), FCollected.end(), [&](const TWrite& w) {
            return SameName(w.section, write.section) && SameName(w.key, write.key);
        });
        if (same != FCollected.end()) {
            // As if written one after the other: the key keeps its first spelling, and a default written
            // after a given value is written too.
            same->value = write.value;
            same->onlyWhenPresent = same->onlyWhenPresent && write.onlyWhenPresent;
        } else
            FCollected << write;
        return;
    }
    if (Save({write}) == TSave::LockHeld)
        throw EIniFileError(QStringLiteral("Unable to write to ") + FFileName +
                            QStringLiteral(": another instance holds its lock"));
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    Write(TWrite{section, key, value});
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::SaveLines(const QList<TLine>& lines) const {
    QByteArray bytes;
    if (FByteOrderMark)
        bytes += Utf8ByteOrderMark;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        bytes += lines[i].bytes;
        // A last line without a break keeps going without one until a line follows it.
        bytes += lines[i].end.isEmpty() && i + 1 < lines.size() ? FLineBreak : lines[i].end;
    }
    // A save file replaces the old one only once the new one is complete, so a crash or a full disk never
    // leaves half a settings file behind.
    // Unbuffered: a buffered save file flushes at commit and commits a short write (a full disk, a size
    // limit) as if it were whole.
    // The file may hold a caster's password: it is made readable by its owner only, and a save file takes on
    // the permissions of the file it replaces.
    CreateFileIfMissing(FFileName, 0600);
    QSaveFile file(FFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(bytes) != bytes.size() || !file.commit())
        throw EIniFileError(QStringLiteral("Unable to write to ") + FFileName);
}

void TIniFile::KeepFromOthers() const {
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const QFileDevice::Permissions now = QFile::permissions(FFileName);
    if ((now & others) && !QFile::setPermissions(FFileName, now & ~others))
        throw EIniFileError(QStringLiteral("Unable to keep others from reading ") + FFileName);
}
