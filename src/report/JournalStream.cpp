/*
 * Gives output lines a priority when a stream leads to the journal. SetUpJournalStreams must run
 * first, as both streams count as ordinary until then. Standard output is only recognised, and its
 * writers add prefixes through WithPriority; standard error is replaced by a stream that passes
 * its text to WriteErrorLines, which adds them itself.
 */
#include "JournalStream.h"

#include <QList>
#include <QtGlobal>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool StdoutJournal = false;
bool StderrJournal = false;

bool HasPriority(const char* text, size_t size) {
    return size >= 3 && text[0] == '<' && text[1] >= '0' && text[1] <= '7' && text[2] == '>';
}

// Writes to the descriptor, not to stderr, which would lead back here once replaced. After a
// partial write it goes on with the rest.
void WriteAll(const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(STDERR_FILENO, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // nowhere left to say it
        data += n;
        size -= static_cast<size_t>(n);
    }
}

// The replaced standard error: line buffered, so each call sees whole lines as a rule; a line split across calls
// still gets one prefix.
bool ErrorLineStart = true;

// "a\nb" and then "c\n" come out as "<3>a\n<3>b" and "c\n", since ErrorLineStart outlives the
// call.
ssize_t WriteErrorLines(void*, const char* data, size_t size) {
    size_t at = 0;
    while (at < size) {
        if (ErrorLineStart && !HasPriority(data + at, size - at))
            WriteAll("<3>", 3);
        const void* newline = std::memchr(data + at, '\n', size - at);
        const size_t end = newline ? static_cast<size_t>(static_cast<const char*>(newline) - data) + 1 : size;
        WriteAll(data + at, end - at);
        ErrorLineStart = newline != nullptr;
        at = end;
    }
    // The full size even when WriteAll gave up, so stdio sees no error.
    return static_cast<ssize_t>(size);
}

} // namespace

TLogPriority LogPriority(const QString& message) {
    if (message.startsWith(QStringLiteral("??")))
        return TLogPriority::Error;
    if (message.startsWith(QLatin1Char('?')))
        return TLogPriority::Warning;
    return TLogPriority::Info;
}

// The value must read device:inode and match the open descriptor: "8:123" needs st_dev 8 and
// st_ino 123. The variable alone proves nothing, as a redirected stream's process can still
// inherit it.
bool IsJournalStream(int fd, const QByteArray& journalStream) {
    const QList<QByteArray> parts = journalStream.split(':');
    if (parts.size() != 2)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = parts[0].toULongLong(&deviceOk);
    const qulonglong inode = parts[1].toULongLong(&inodeOk);
    struct stat info {};
    return deviceOk && inodeOk && ::fstat(fd, &info) == 0 && static_cast<qulonglong>(info.st_dev) == device &&
           static_cast<qulonglong>(info.st_ino) == inode;
}

// "a\nb" with a priority of 6 gives "<6>a\n<6>b"; empty text stays empty.
QByteArray WithPriority(const QByteArray& text, TLogPriority priority) {
    const QByteArray prefix = '<' + QByteArray::number(static_cast<int>(priority)) + '>';
    QByteArray out;
    out.reserve(text.size() + prefix.size());
    qsizetype at = 0;
    while (at < text.size()) {
        qsizetype end = text.indexOf('\n', at);
        end = end < 0 ? text.size() : end + 1;
        out += prefix;
        out += text.mid(at, end - at);
        at = end;
    }
    return out;
}

void SetUpJournalStreams() {
    const QByteArray journalStream = qgetenv("JOURNAL_STREAM");
    StdoutJournal = IsJournalStream(STDOUT_FILENO, journalStream);
    StderrJournal = IsJournalStream(STDERR_FILENO, journalStream);
    if (!StderrJournal)
        return;
    // Text still buffered in the old stream has to go out before the swap to keep its order.
    std::fflush(stderr);
    FILE* prefixed = ::fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, WriteErrorLines, nullptr, nullptr});
    if (!prefixed)
        return;
    std::setvbuf(prefixed, nullptr, _IOLBF, BUFSIZ);
    // glibc's standard streams are plain variables that a program may set.
    stderr = prefixed;
}

bool StdoutIsJournal() {
    return StdoutJournal;
}

bool StderrIsJournal() {
    return StderrJournal;
}
