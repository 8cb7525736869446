#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// INI file with the semantics of the classic profile functions: section and key names match without
// regard to case, a new key goes to the end of its section, a new section to the end of the file,
// every other line is kept byte for byte, line ends included. UTF-8 text. Each save reads the file
// afresh and reaches it at once, under an advisory lock that every instance of the program takes, so
// instances sharing the file never write over what another one wrote. The lock is only ever tried, never
// waited for: another instance holding it makes a save report so, for the caller to try again.
class TIniFile {
public:
    struct TWrite {
        QString section;
        QString key;
        QString value;
        bool onlyWhenPresent = false; // written only where the file already holds the key
    };
    enum class TSave { Saved, LockHeld };

    // Holds the lock while it lives, so a series of writes is one change to other instances. Holds nest,
    // also across TIniFile objects of one file in one process. Held() is false when another instance has it.
    class TUpdate {
    public:
        explicit TUpdate(TIniFile& ini);
        ~TUpdate();
        TUpdate(const TUpdate&) = delete;
        TUpdate& operator=(const TUpdate&) = delete;
        bool Held() const { return FHeld; }

    private:
        TIniFile& FIni;
        bool FHeld;
    };

    explicit TIniFile(const QString& fileName); // reads the file when it exists; never creates it
    // For a save alone, which reads the file itself, under the lock.
    enum class TUnread { Unread };
    TIniFile(const QString& fileName, TUnread);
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

    // One transaction: under the lock, the file read once, every write applied, the file replaced once (not
    // at all when nothing changed). LockHeld, with the file untouched, while another instance holds the lock.
    // Throws as the writes below do, before anything is written.
    // heldLockFd: a descriptor of the lock file that WaitForLock locked; the save takes it over.
    TSave Save(const QList<TWrite>& writes, int heldLockFd = -1);
    // Blocks until this process holds the lock, for a worker thread at exit: the descriptor for Save, or -1
    // when there is no lock file to lock.
    static int WaitForLock(const QString& lockFileName);
    // From now on writes are collected, not saved: reads see them, and CollectedWrites hands them to one Save.
    void CollectWrites() { FCollecting = true; }
    const QList<TWrite>& CollectedWrites() const { return FCollected; }
    // Throws the EIniFileError naming the key that Save and the writes throw for a value the file cannot hold.
    void CheckWritable(const TWrite& write) const;

    // Throw EIniFileError("Unable to write to " + path) when the file cannot be written or another instance
    // holds its lock, and an EIniFileError naming the key when the value holds a line break or other control
    // character, or a name could not be read back as written; the file is then left as it was. A value is
    // quoted where reading would strip it.
    void Write(const TWrite& write);
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);

private:
    struct TLine {
        QByteArray bytes; // as in the file, without its line end
        QByteArray end;   // "\n", "\r\n", or empty for a last line without one
        QString text;     // the bytes decoded, for finding names and values
    };

    bool Load();                                                // false when the file exists but cannot be read
    bool Apply(QList<TLine>& lines, const TWrite& write) const; // true when a line changed
    bool BeginUpdate(int heldLockFd = -1);                      // false when another instance holds the lock
    void EndUpdate();
    void SaveLines(const QList<TLine>& lines) const;
    TLine NewLine(const QByteArray& bytes) const;

    QString FFileName;
    QList<TLine> FLines;
    QByteArray FLineBreak = "\n"; // for new lines: the style of the file's first line break
    bool FByteOrderMark = false;
    int FUpdateDepth = 0;
    bool FCollecting = false;
    QList<TWrite> FCollected;
};
