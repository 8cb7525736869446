#pragma once

#include <QByteArray>
#include <QString>

// Appends the bytes unchanged to the file, creating folder and file when missing. A failed write or
// flush is logged ("?Error writing ...") and not passed on; a failed open or close throws EInOutError.
void AppendToFile(const QString& name, const QByteArray& bytes);
