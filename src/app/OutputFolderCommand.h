#pragma once

#include <QString>

// What --make-output-folder did: a line for standard error (empty when there is nothing to say) and the exit
// status. Only a wrong owner is the caller's fault (2): a folder that cannot be made now is left to the start,
// which says why and waits for it, so a disk mounted late does not keep a service from ever starting.
struct TOutputFolderResult {
    int status = 0;
    QString message;
};

// Makes folder and the folders above it that are missing. The folder itself is made 0750 and belongs to owner
// and its group when this runs as root; the ones above it are made 0755 and keep the caller as their owner, so
// that every site's own folder can sit beside the others. An existing folder is left as it is.
TOutputFolderResult MakeOutputFolder(const QString& folder, const QString& owner);
