/*
 * Replaces or deletes one file and reports the result as text, empty for success.
 */
#include "WholeFile.h"

#include <QFile>
#include <QSaveFile>

#include "Files.h"

QString WriteOrRemoveWhole(const TLatestWrite::TFile& file, std::optional<int> mode) {
    if (!file.content) {
        QFile gone(file.path);
        // A file already gone counts as removed.
        if (!gone.exists() || gone.remove())
            return QString();
        return gone.errorString();
    }
    QSaveFile out(file.path);
    // A failed step skips the commit, so the old file stays.
    if (out.open(QIODevice::WriteOnly) && (!mode || SetFileMode(out.handle(), *mode)) &&
        out.write(*file.content) == file.content->size() && out.commit())
        return QString();
    return out.errorString().isEmpty() ? QStringLiteral("unknown error") : out.errorString();
}
