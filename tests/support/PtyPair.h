#pragma once

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTest>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

// Two pseudo-terminals joined by socat, named by links A and B in a folder of the test's: what is written into
// one comes out of the other. A stands for the receiver's port, B for the receiver.
class PtyPair {
public:
    explicit PtyPair(const QString& folder) : A(folder + QStringLiteral("/A")), B(folder + QStringLiteral("/B")) {}
    ~PtyPair() { Stop(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    static bool Available() { return !QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty(); }

    // Starts socat and opens B; false when either did not happen within the bound.
    bool Start() {
        Stop();
        FSocat.setStandardErrorFile(QProcess::nullDevice());
        FSocat.start(QStringLiteral("socat"),
                     {QStringLiteral("-d"), QStringLiteral("-d"), QStringLiteral("pty,raw,echo=0,link=") + A,
                      QStringLiteral("pty,raw,echo=0,link=") + B});
        if (!FSocat.waitForStarted(10000))
            return false;
        if (!QTest::qWaitFor([&] { return QFileInfo::exists(A) && QFileInfo::exists(B); }, 10000))
            return false;
        // No controlling terminal for the test: a hang-up of B must not signal it.
        FB = ::open(QFile::encodeName(B).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        return FB >= 0;
    }

    // Ends socat: both terminals go, and the links with them.
    void Stop() {
        if (FB >= 0)
            ::close(FB);
        FB = -1;
        if (FSocat.state() != QProcess::NotRunning) {
            FSocat.terminate();
            if (!FSocat.waitForFinished(10000)) {
                FSocat.kill();
                FSocat.waitForFinished(10000);
            }
        }
        QFile::remove(A);
        QFile::remove(B);
    }

    // Everything written into B, within the bound.
    bool Write(const QByteArray& bytes) {
        qsizetype done = 0;
        return QTest::qWaitFor(
            [&] {
                while (done < bytes.size()) {
                    const ssize_t n = ::write(FB, bytes.constData() + done, size_t(bytes.size() - done));
                    if (n < 0)
                        return false; // full: the event loop runs, the reader drains it
                    done += n;
                }
                return true;
            },
            10000);
    }

    // Written in pieces of `piece` bytes, one every `everyMs`, as a receiver on a line of that rate sends.
    bool WriteAtPace(const QByteArray& bytes, qsizetype piece, int everyMs) {
        for (qsizetype at = 0; at < bytes.size(); at += piece) {
            if (!Write(bytes.mid(at, piece)))
                return false;
            QTest::qWait(everyMs);
        }
        return true;
    }

    // What came out of B up to now.
    QByteArray Read() {
        QByteArray got;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(FB, buffer, sizeof buffer);
            if (n <= 0)
                return got;
            got.append(buffer, n);
        }
    }

    const QString A;
    const QString B;

private:
    QProcess FSocat;
    int FB = -1;
};
