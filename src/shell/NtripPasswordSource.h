#pragma once

#include <QString>
#include <optional>

// The caster's password from outside the settings file, so that it is neither typed into the window nor on a
// command line that every user of the machine can read.

// The name of the systemd credential (LoadCredential=ntrip-password:FILE) and of the environment variable.
inline constexpr char NtripPasswordCredential[] = "ntrip-password";
inline constexpr char NtripPasswordVariable[] = "VANTREL_NTRIP_PASSWORD";
// More than any password; keeps a path given by mistake (a log, a device) from being read whole.
inline constexpr qsizetype MaxPasswordFileBytes = 4096;

struct TPasswordRead {
    std::optional<QString> password; // none when the file cannot be used
    QString problem;                 // then why, naming the file and never a byte of its content
};

// The file's bytes as they are, less one line end at the end ("\n" or "\r\n"), so that an editor's last line
// end is not part of the password. A file that cannot be read, holds no password, is too long or is no UTF-8
// text is refused: its bytes could not travel unchanged.
TPasswordRead ReadPasswordFile(const QString& path);

// The option's check: empty when the file gives a password or no file is named, else why not.
QString CheckPasswordFile(const QString& path);

struct TOutsidePassword {
    std::optional<QString> password;
    QString from;    // where it came from, for the log: never the password
    QString problem; // a credential that exists and cannot be used
};

// Where the password may come from besides a file named by an option, as found at the start.
struct TOutsideSource {
    QString credentialsDirectory;    // $CREDENTIALS_DIRECTORY; empty when not set
    std::optional<QString> variable; // the environment variable's value, none when it was not set
};

// The credential from $CREDENTIALS_DIRECTORY, else the environment variable. The variable is removed from the
// program's environment either way, so no command it starts later inherits it.
TOutsidePassword TakeOutsidePassword();
// As TakeOutsidePassword, and what it read, so that the credential can be read again as the start read it.
TOutsidePassword TakeOutsidePassword(TOutsideSource& source);
// The credential read afresh from the source's folder, else the variable as it was.
TOutsidePassword OutsidePassword(const TOutsideSource& source);
