#pragma once

#include <QString>

// Creates the folder with every missing parent. True when it exists afterwards; otherwise reason says what stood
// in the way, as the system put it for the first folder that could not be made ("Permission denied"), or naming a
// file where a folder should be ("/srv/cap is not a folder").
bool MakeFolder(const QString& folder, QString& reason);
// The same for the folder a file goes in.
bool MakeFolderFor(const QString& fileName, QString& reason);
// "Cannot create folder <folder>/: <reason>", the folder made absolute.
QString FolderFailure(const QString& folder, const QString& reason);
