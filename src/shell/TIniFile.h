#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// INI file with the semantics of the classic profile functions: section and key names match without
// regard to case, a new key goes to the end of its section, a new section to the end of the file,
// every other line is kept byte for byte, line ends included. UTF-8 text. Each write reads the file
// afresh and reaches it at once, under an advisory lock that every instance of the program takes, so
// instances sharing the file never write over what another one wrote.
class TIniFile {
public:
    // Holds the lock while it lives, so a series of writes is one change to other instances. Holds nest,
    // also across TIniFile objects of one file in one process.
    class TUpdate {
    public:
        explicit TUpdate(TIniFile& ini);
        ~TUpdate();
        TUpdate(const TUpdate&) = delete;
        TUpdate& operator=(const TUpdate&) = delete;

    private:
        TIniFile& FIni;
    };

    explicit TIniFile(const QString& fileName); // reads the file when it exists; never creates it
    const QString& FileName() const { return FFileName; }
    // Lock file beside the settings file: its inode stays while the settings file is replaced.
    QString LockFileName() const { return FFileName + QStringLiteral(".lock"); }

    bool SectionExists(const QString& section) const;
    // The file holds a secret: a file made readable by others before it held one is made its owner's alone.
    void KeepFromOthers() const;

    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
    // Decimal or "0x" hexadecimal; anything else, empty included, gives the default.
    int ReadInteger(const QString& section, const QString& key, int defaultValue) const;
    // Any integer other than 0 is true; a non-integer gives the default.
    bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;

    // Throw EIniFileError("Unable to write to " + path) when the file cannot be written, and an EIniFileError
    // naming the key when the value holds a line break or other control character, or a name could not be
    // read back as written; the file is then left as it was. A value is quoted where reading would strip it.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);

private:
    struct TLine {
        QByteArray bytes; // as in the file, without its line end
        QByteArray end;   // "\n", "\r\n", or empty for a last line without one
        QString text;     // the bytes decoded, for finding names and values
    };

    bool Load(); // false when the file exists but cannot be read
    void BeginUpdate();
    void EndUpdate();
    void SaveLines(const QList<TLine>& lines) const;
    void CheckWritable(const QString& section, const QString& key, const QString& value) const;
    TLine NewLine(const QByteArray& bytes) const;

    QString FFileName;
    QList<TLine> FLines;
    QByteArray FLineBreak = "\n"; // for new lines: the style of the file's first line break
    bool FByteOrderMark = false;
    int FUpdateDepth = 0;
};
