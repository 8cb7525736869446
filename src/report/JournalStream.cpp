/*
 * Finds out whether standard output and standard error lead to the systemd journal and marks lines
 * with the priority prefix it reads. SetUpJournalStreams has to run first, as both flags are false
 * until then. It also replaces stderr when that is the journal, so that text from any code using
 * the C stream passes through WriteErrorLines.
 */
#include "JournalStream.h"

#include <QList>
#include <QtGlobal>

#include <cstring>

#include "Console.h"
#include "Files.h"

namespace {

bool StdoutJournal = false;
bool StderrJournal = false;

bool HasPriority(const char* text, size_t size) {
    return size >= 3 && text[0] == '<' && text[1] >= '0' && text[1] <= '7' && text[2] == '>';
}

// Goes to the descriptor and not to stderr, which is the stream that leads here and would call
// back endlessly.
void WriteAll(const char* data, size_t size) {
    // A failure leaves nowhere to say it.
    WriteAllTo(StandardErrorFd(), data, static_cast<qint64>(size));
}

// The replaced standard error: line buffered, so each call sees whole lines as a rule; a line split across calls
// still gets one prefix.
bool ErrorLineStart = true;

void WriteErrorLines(const char* data, qint64 total) {
    const size_t size = static_cast<size_t>(total);
    size_t at = 0;
    while (at < size) {
        // A line that brings its own prefix keeps it. The pieces "ab" and "c\n" come out as
        // "<3>ab" and "c\n", one line with one prefix.
        if (ErrorLineStart && !HasPriority(data + at, size - at))
            WriteAll("<3>", 3);
        const void* newline = std::memchr(data + at, '\n', size - at);
        const size_t end = newline ? static_cast<size_t>(static_cast<const char*>(newline) - data) + 1 : size;
        WriteAll(data + at, end - at);
        ErrorLineStart = newline != nullptr;
        at = end;
    }
}

} // namespace

TLogPriority LogPriority(const QString& message) {
    // Tested first, since such a message also starts with a single question mark.
    if (message.startsWith(QStringLiteral("??")))
        return TLogPriority::Error;
    if (message.startsWith(QLatin1Char('?')))
        return TLogPriority::Warning;
    return TLogPriority::Info;
}

bool IsJournalStream(int fd, const QByteArray& journalStream) {
    const QList<QByteArray> parts = journalStream.split(':');
    if (parts.size() != 2)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = parts[0].toULongLong(&deviceOk);
    const qulonglong inode = parts[1].toULongLong(&inodeOk);
    qulonglong openDevice = 0;
    qulonglong openInode = 0;
    // The variable is inherited by child processes even when their output is redirected, so its
    // "device:inode" pair must match the file really open.
    return deviceOk && inodeOk && OpenFileIdentity(fd, openDevice, openInode) && openDevice == device &&
           openInode == inode;
}

// Each line needs its own prefix: with priority number 3, "a\nb" becomes "<3>a\n<3>b". Empty text
// stays empty.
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
    StdoutJournal = IsJournalStream(StandardOutputFd(), journalStream);
    StderrJournal = IsJournalStream(StandardErrorFd(), journalStream);
    if (StderrJournal)
        ReplaceStandardErrorStream(WriteErrorLines);
}

bool StdoutIsJournal() {
    return StdoutJournal;
}

bool StderrIsJournal() {
    return StderrJournal;
}
