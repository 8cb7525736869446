/*
 * Checks how log messages are prepared for the systemd journal: a message's leading mark gives its
 * priority, the priority is put in front of its lines, and a descriptor is compared with the value
 * of JOURNAL_STREAM. The three functions are tested separately and share no state here.
 */
#include "JournalStream.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/QtPrinters.h"

namespace {

TEST(JournalStream, PriorityComesFromTheMessagesOwnMark) {
    struct Case {
        const char* message;
        TLogPriority priority;
    };
    for (const Case& c : std::vector<Case>{
             {"?? Unabled to create filename for site 'abcd' for now", TLogPriority::Error},
             {"?Exception flushing data to file /srv/a.cap, 10 bytes held for retry: EInOutError, Msg: x",
              TLogPriority::Warning},
             {"? Socket unresponsive for 21.0 seconds, restarting", TLogPriority::Warning},
             {"-TCP Server Socket error 104 from client 127.0.0.1, port 40000", TLogPriority::Info},
             {"Starting TCP Server", TLogPriority::Info},
             {" Command line sets site: abcd", TLogPriority::Info},
             {"", TLogPriority::Info},
         })
        EXPECT_EQ(static_cast<int>(LogPriority(QString::fromUtf8(c.message))), static_cast<int>(c.priority))
            << c.message;
}

TEST(JournalStream, EveryLineOfAMessageCarriesThePriority) {
    EXPECT_EQ(WithPriority("one\n", TLogPriority::Info), QByteArray("<6>one\n"));
    // The journal takes each line as an entry of its own, so a line without the prefix would lose
    // the message's priority. The final line break must not yield a bare prefix, and a missing one
    // is not added.
    EXPECT_EQ(WithPriority("TCPServer connects:\n  Local host: 'x'\n  Remote client: ''\n", TLogPriority::Warning),
              QByteArray("<4>TCPServer connects:\n<4>  Local host: 'x'\n<4>  Remote client: ''\n"));
    EXPECT_EQ(WithPriority("no end", TLogPriority::Error), QByteArray("<3>no end"));
    EXPECT_EQ(WithPriority("", TLogPriority::Error), QByteArray());
}

// JOURNAL_STREAM names the journal's socket by device and inode; only a descriptor on that very file matches, so a
// value inherited by a program whose output goes elsewhere is ignored.
TEST(JournalStream, OnlyTheNamedStreamIsTheJournal) {
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("stream")));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // The struct keyword is needed because stat is also the name of a function.
    struct stat info {};
    ASSERT_EQ(::fstat(fd, &info), 0);
    const QByteArray device = QByteArray::number(static_cast<qulonglong>(info.st_dev));
    const QByteArray inode = QByteArray::number(static_cast<qulonglong>(info.st_ino));
    EXPECT_TRUE(IsJournalStream(fd, device + ':' + inode));
    // Near misses: a wrong inode, a wrong device, no value, no numbers, either half missing, and a
    // third part after a correct pair.
    for (const QByteArray& other :
         {device + ':' + QByteArray::number(static_cast<qulonglong>(info.st_ino) + 1),
          QByteArray::number(static_cast<qulonglong>(info.st_dev) + 1) + ':' + inode, QByteArray(),
          QByteArray("garbage"), device + ':', ':' + inode, device + ':' + inode + ":1"})
        EXPECT_FALSE(IsJournalStream(fd, other)) << other.constData();
    ::close(fd);
    // The value still names the right file, but the descriptor can no longer be looked up, which
    // must give false rather than an error.
    EXPECT_FALSE(IsJournalStream(fd, device + ':' + inode)); // closed
}

} // namespace
