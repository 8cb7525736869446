/*
 * Stores the archive's unfinished work as JSON text and reads it back. TArchiveState writes its
 * open hours, jobs and hook runs as three arrays, with each item converting itself. Reading is
 * lenient about single fields, which get defaults when missing, but strict about the whole: text
 * that is not an object of version 1 is refused. A key must be spelled the same in the writing and
 * the reading half.
 */
#include "TArchiveState.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

QJsonObject THourJob::ToJson() const {
    // JSON numbers are read back as doubles, so the sizes cast here are exact up to 2^53.
    QJsonObject json{{QStringLiteral("id"), id},
                     {QStringLiteral("stats"), stats.ToJson()},
                     {QStringLiteral("partial"), partial},
                     {QStringLiteral("until"), until},
                     {QStringLiteral("gzip"), gzip},
                     {QStringLiteral("handedOut"), handedOut},
                     {QStringLiteral("gzBefore"), static_cast<double>(gzBefore)},
                     {QStringLiteral("filesDone"), filesDone},
                     {QStringLiteral("retryAt"), retryAt}};
    if (!content.isEmpty())
        json.insert(QStringLiteral("content"), content);
    // The problems and compression figures of the result are not stored, so they are back at their
    // defaults after loading.
    if (filesDone) {
        json.insert(QStringLiteral("finalFile"), result.finalFile);
        json.insert(QStringLiteral("bytes"), static_cast<double>(result.bytes));
        json.insert(QStringLiteral("sha256"), QString::fromLatin1(result.sha256));
    }
    return json;
}

THourJob THourJob::FromJson(const QJsonObject& json) {
    THourJob job;
    job.id = json.value(QStringLiteral("id")).toString();
    job.stats = THourStats::FromJson(json.value(QStringLiteral("stats")).toObject());
    job.partial = json.value(QStringLiteral("partial")).toBool();
    job.until = json.value(QStringLiteral("until")).toDouble();
    job.gzip = json.value(QStringLiteral("gzip")).toBool();
    job.handedOut = json.value(QStringLiteral("handedOut")).toBool();
    // A missing value must read as -1, for no gzip file at hand-out. 0 would stand for an empty
    // file and change how FinishHourFile judges an interrupted run.
    job.gzBefore = static_cast<qint64>(json.value(QStringLiteral("gzBefore")).toDouble(-1));
    job.filesDone = json.value(QStringLiteral("filesDone")).toBool();
    job.retryAt = json.value(QStringLiteral("retryAt")).toDouble();
    job.content = json.value(QStringLiteral("content")).toObject();
    if (job.filesDone) {
        // Not stored on its own, as filesDone implies it.
        job.result.done = true;
        job.result.finalFile = json.value(QStringLiteral("finalFile")).toString();
        job.result.bytes = static_cast<qint64>(json.value(QStringLiteral("bytes")).toDouble());
        job.result.sha256 = json.value(QStringLiteral("sha256")).toString().toLatin1();
    }
    return job;
}

QByteArray TArchiveState::ToBytes() const {
    QJsonArray openArray, jobArray, hookArray;
    for (const THourStats& s : open)
        openArray.append(s.ToJson());
    for (const THourJob& j : jobs)
        jobArray.append(j.ToJson());
    for (const THookJob& h : hooks)
        hookArray.append(h.ToJson());
    QJsonObject root{{QStringLiteral("version"), 1},
                     {QStringLiteral("open"), openArray},
                     {QStringLiteral("jobs"), jobArray},
                     {QStringLiteral("hooks"), hookArray}};
    if (!station.isEmpty())
        root.insert(QStringLiteral("station"), station);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool TArchiveState::FromBytes(const QByteArray& bytes, TArchiveState& state, QString& error) {
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
    // Valid JSON such as [] parses without error but is no object, hence the two reasons.
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        error = parse.error != QJsonParseError::NoError ? parse.errorString() : QStringLiteral("not an object");
        return false;
    }
    const QJsonObject root = doc.object();
    // A missing version reads as 0 and is refused too.
    if (root.value(QStringLiteral("version")).toInt() != 1) {
        error = QStringLiteral("unknown version");
        return false;
    }
    // Cleared only after the checks, so a refused text leaves the caller's state as it was, and a
    // state used before does not keep its old entries.
    state = TArchiveState();
    for (const QJsonValue& v : root.value(QStringLiteral("open")).toArray())
        state.open << THourStats::FromJson(v.toObject());
    for (const QJsonValue& v : root.value(QStringLiteral("jobs")).toArray())
        state.jobs << THourJob::FromJson(v.toObject());
    for (const QJsonValue& v : root.value(QStringLiteral("hooks")).toArray())
        state.hooks << THookJob::FromJson(v.toObject());
    state.station = root.value(QStringLiteral("station")).toObject();
    return true;
}
