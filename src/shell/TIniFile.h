#pragma once

#include <QString>
#include <QStringList>

// INI file with the semantics of the classic profile functions: section and key names match without
// regard to case, a new key goes to the end of its section, a new section to the end of the file,
// every other line is kept. UTF-8 text. Each write reads the file afresh and reaches it at once.
class TIniFile {
public:
    explicit TIniFile(const QString& fileName); // reads the file when it exists; never creates it
    const QString& FileName() const { return FFileName; }

    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
    // Decimal or "0x" hexadecimal; anything else, empty included, gives the default.
    int ReadInteger(const QString& section, const QString& key, int defaultValue) const;
    // Any integer other than 0 is true; a non-integer gives the default.
    bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;

    // Throw EIniFileError("Unable to write to " + path) when the file cannot be written.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);

private:
    bool Load(); // false when the file exists but cannot be read
    void SaveLines(const QStringList& lines) const;

    QString FFileName;
    QStringList FLines; // without line breaks
    bool FCrLf = false; // rewrite with the line breaks the file came with
    bool FByteOrderMark = false;
};
