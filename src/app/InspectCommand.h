#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>

// A capture file's stream, ".cap" as it is or ".cap.gz" inflated (any number of members), handed over in pieces
// of bounded size whatever the file's. onBytes returns false to stop. Empty when the whole file was read, else why
// not.
QString ReadCaptureStream(const QString& file, const std::function<bool(const char* data, qsizetype size)>& onBytes);

// What one capture file holds: the length of its stream and the content object an hour's record carries for it.
// Epochs are dated from the GPS hour of a capture file's name, else from the first epoch alone (its week unknown);
// the expected epochs count over the whole hour, else over the epochs' own span.
struct TInspection {
    qint64 bytes = 0;
    QJsonObject content;
    QString error; // why the file could not be read; empty when it could
};
TInspection InspectFile(const QString& file);
// {"file":…,"bytes":…,"content":{…}} in that order, compact, without a line end.
QByteArray InspectionLine(const QString& file, const TInspection& inspection);

// Writes the file's whole, checked frames to `out` in their order, byte for byte, and nothing of what lies between
// them. Empty when all were written, else why not.
QString WriteFramesOnly(const QString& file, QIODevice& out);

// "--inspect FILE...", given the files: one line per file on standard output, and the exit code: 1 when a file could
// not be read (the others are still inspected), 2 when none is given.
int RunInspectCommand(const QStringList& files);
// "--frames-only FILE", given the file: the frames on standard output; 1 when the file could not be read or the frames
// not written, 2 for anything but one file.
int RunFramesOnlyCommand(const QStringList& files);
