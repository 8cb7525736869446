#pragma once

#include <QFile>
#include <QString>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

// Another process that holds the site lock as a capturing instance does: an exclusive flock on the file, its
// pid written into it. It lets go when told to or when the test ends.
class TLockHolderProcess {
public:
    explicit TLockHolderProcess(const QString& fileName) {
        const QByteArray path = QFile::encodeName(fileName);
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0)
            return;
        FPid = ::fork();
        if (FPid == 0) {
            // Only async-signal-safe calls in the child of a threaded process.
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
            if (ok == '1') {
                char digits[24];
                int n = 0;
                for (pid_t p = ::getpid(); p > 0; p /= 10)
                    digits[n++] = static_cast<char>('0' + p % 10);
                char text[25];
                for (int i = 0; i < n; ++i)
                    text[i] = digits[n - 1 - i];
                text[n] = '\n';
                if (::ftruncate(fd, 0) != 0 || ::write(fd, text, n + 1) != n + 1)
                    ok = '0';
            }
            if (::write(ready[1], &ok, 1) != 1)
                ::_exit(1);
            char byte;
            while (::read(release[0], &byte, 1) < 0) {
            }
            ::_exit(0); // the lock goes with the process
        }
        ::close(ready[1]);
        ::close(release[0]);
        FRelease = release[1];
        char ok = '0';
        if (FPid > 0 && ::read(ready[0], &ok, 1) == 1)
            FHolding = ok == '1';
        ::close(ready[0]);
    }
    ~TLockHolderProcess() { End(); }
    TLockHolderProcess(const TLockHolderProcess&) = delete;
    TLockHolderProcess& operator=(const TLockHolderProcess&) = delete;

    bool Holding() const { return FHolding; }
    qint64 Pid() const { return FPid; }
    // Ends the process and waits for it, so the lock is free on return.
    void End() {
        if (FRelease >= 0)
            ::close(FRelease);
        FRelease = -1;
        if (FPid > 0)
            ::waitpid(FPid, nullptr, 0);
        FPid = -1;
        FHolding = false;
    }

private:
    pid_t FPid = -1;
    int FRelease = -1;
    bool FHolding = false;
};
