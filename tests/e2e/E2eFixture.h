#pragma once

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>

#include "E2ePeers.h"
#include "VantrelProcess.h"
#include "support/QtPrinters.h"

inline void PrintTo(const QDateTime& t, std::ostream* os) {
    *os << t.toString(Qt::ISODateWithMs).toStdString();
}

// GPS time is ahead of UTC by this many seconds unless the settings say otherwise.
constexpr qint64 DefaultGpsOffsetSeconds = 18;

// "<site><day of year, 3 digits><hour letter a-x>_<year>.cap" for a GPS time.
inline QString CaptureName(const QString& site, const QDateTime& gps) {
    const QDateTime t = gps.toUTC();
    return site + QStringLiteral("%1").arg(t.date().dayOfYear(), 3, 10, QLatin1Char('0')) +
           QChar(u'a' + t.time().hour()) + QLatin1Char('_') + QString::number(t.date().year()) + QStringLiteral(".cap");
}

inline QDateTime GpsNow() {
    return QDateTime::currentDateTimeUtc().addSecs(DefaultGpsOffsetSeconds);
}

// Runs one program per test and checks after each that no sanitizer spoke up.
class E2e : public ::testing::Test {
protected:
    void TearDown() override {
        if (vantrel.Running()) {
            vantrel.Signal(SIGTERM);
            vantrel.WaitForExit();
        }
        EXPECT_EQ(vantrel.SanitizerReport(), QString());
    }

    // Capture files in the folder, in the order of their GPS hours (year, then day and hour).
    QStringList CaptureFiles(const QString& folder) const {
        QStringList files = QDir(folder).entryList({QStringLiteral("*.cap")}, QDir::Files);
        const auto key = [](const QString& name) {
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("(\\d{3}[a-x])_(\\d+)\\.cap$")).match(name);
            return m.captured(2).rightJustified(6, QLatin1Char('0')) + m.captured(1);
        };
        std::sort(files.begin(), files.end(), [&](const QString& a, const QString& b) { return key(a) < key(b); });
        return files;
    }

    // Every capture file of the folder, joined in hour order.
    QByteArray Captured(const QString& folder) const {
        QByteArray bytes;
        for (const QString& name : CaptureFiles(folder))
            bytes += ReadWholeFile(QDir(folder).filePath(name));
        return bytes;
    }

    // SIGTERM, then the program must end by itself.
    void Terminate() {
        vantrel.Signal(SIGTERM);
        ASSERT_TRUE(vantrel.WaitForExit()) << "no exit after SIGTERM" << vantrel.Describe().toStdString();
        ASSERT_TRUE(vantrel.ExitedNormally()) << "crashed" << vantrel.Describe().toStdString();
    }

    std::string Describe() { return vantrel.Describe().toStdString(); }

    VantrelProcess vantrel;
};

// Where a byte sequence first differs from the expected one, for a readable failure.
// Runs `run` to the end of its start-up and stops it as a service manager would.
inline void RunOnce(VantrelProcess& run, const QStringList& arguments) {
    ASSERT_TRUE(run.Start(arguments));
    ASSERT_TRUE(run.WaitForStartup()) << run.Describe().toStdString();
    run.Signal(SIGTERM);
    ASSERT_TRUE(run.WaitForExit()) << run.Describe().toStdString();
    ASSERT_TRUE(run.ExitedNormally()) << run.Describe().toStdString();
    EXPECT_EQ(run.ExitCode(), 0) << run.Describe().toStdString();
    EXPECT_EQ(run.SanitizerReport(), QString());
}

inline std::string FirstDifference(const QByteArray& got, const QByteArray& expected) {
    const qsizetype common = std::min(got.size(), expected.size());
    qsizetype at = 0;
    while (at < common && got[at] == expected[at])
        ++at;
    if (at == common && got.size() == expected.size())
        return "identical";
    return "got " + std::to_string(got.size()) + " bytes, expected " + std::to_string(expected.size()) +
           ", first difference at byte " + std::to_string(at);
}
