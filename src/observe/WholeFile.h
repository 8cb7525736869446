#pragma once

#include <QString>
#include <optional>

#include "TLatestWrite.h"

// The file written whole through a temporary file beside it that is renamed over it at the end (QSaveFile), so a
// reader never sees half of it; removed when it has no content. mode, when given, is the file's whatever the
// umask. On the worker or anywhere: the reason when it failed, else empty.
QString WriteOrRemoveWhole(const TLatestWrite::TFile& file, std::optional<int> mode = std::nullopt);
