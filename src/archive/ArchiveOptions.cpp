#include "ArchiveOptions.h"

#include "THookRunner.h"
#include "uUtility.h"

namespace {
qint64 PositiveWhole(const QString& text) {
    bool ok = false;
    const qint64 value = TrimText(text).toLongLong(&ok);
    return ok && value > 0 ? value : 0;
}
} // namespace

int TArchiveOptions::KeepDays() const {
    return static_cast<int>(qMin<qint64>(PositiveWhole(keepDays), 1000000));
}

qint64 TArchiveOptions::MinFreeMB() const {
    return qMin<qint64>(PositiveWhole(minFreeMB), qint64(1) << 40);
}

int TArchiveOptions::HookTimeoutSeconds() const {
    const qint64 seconds = PositiveWhole(hookTimeout);
    return seconds > 0 ? static_cast<int>(qMin<qint64>(seconds, 7 * 86400)) : THookRunner::DefaultTimeoutSeconds;
}

QStringList ArchiveHelpLines() {
    return {
        QStringLiteral(" --on-hour-complete 'command'  run after each hour's record through /bin/sh -c, with "
                       "VANTREL_FILE, VANTREL_SITE, VANTREL_HOUR, VANTREL_BYTES, VANTREL_SHA256, VANTREL_PARTIAL; "
                       "a failure is retried"),
        QStringLiteral(" --hook-timeout ss    end a hook running longer than ss seconds; default 600"),
        QStringLiteral(" --gzip / --no-gzip   compress each completed hour to .cap.gz"),
        QStringLiteral(" --keep-days n        delete this site's completed files older than n days"),
        QStringLiteral(
            " --min-free-mb m      delete this site's oldest completed files while less than m MiB are free"),
    };
}

QStringList ArchiveValueOptions() {
    return {QStringLiteral("--on-hour-complete"), QStringLiteral("--hook-timeout"), QStringLiteral("--keep-days"),
            QStringLiteral("--min-free-mb")};
}

QStringList ArchiveFlagOptions() {
    return {QStringLiteral("--gzip"), QStringLiteral("--no-gzip")};
}
