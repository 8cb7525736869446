#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <gtest/gtest.h>

// The real samples under tests/data/gpsd, and gpsdecode run over one of them.
namespace samples {

inline QByteArray Read(const QString& name) {
    QFile file(QStringLiteral(VANTREL_TEST_DATA "/gpsd/") + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

// gpsdecode's output lines for the stream; some are not valid JSON, so callers pick what they can read.
inline QList<QByteArray> GpsdecodeLines(const QString& program, const QByteArray& stream) {
    QProcess decoder;
    decoder.start(program, {});
    EXPECT_TRUE(decoder.waitForStarted(10000));
    decoder.write(stream);
    decoder.closeWriteChannel();
    EXPECT_TRUE(decoder.waitForFinished(30000));
    EXPECT_EQ(decoder.exitStatus(), QProcess::NormalExit);
    return decoder.readAllStandardOutput().split('\n');
}

} // namespace samples
