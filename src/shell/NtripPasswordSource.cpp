/*
 * Turns a password file into either a password or a reason for refusing it, and picks one password
 * from a credential file and an environment variable. The file reader serves both the option's
 * check and the picker, so both apply the same rules. Taking the password fills a source record
 * from the environment and clears the variable; the picker can later be run again on that record.
 */
#include "NtripPasswordSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

TPasswordRead ReadPasswordFile(const QString& path) {
    const QString named = QStringLiteral("password file ") + path;
    if (QFileInfo(path).isDir())
        return {std::nullopt, named + QStringLiteral(" is a folder")};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, named + QStringLiteral(" cannot be read: ") + file.errorString()};
    // Room for the line end and one byte more, which tells a password that is too long.
    QByteArray bytes = file.read(MaxPasswordFileBytes + 3);
    // A failed read can return no bytes or only some, so this comes before the content checks,
    // which would otherwise blame the file's length or emptiness.
    if (file.error() != QFileDevice::NoError)
        return {std::nullopt, named + QStringLiteral(" cannot be read: ") + file.errorString()};
    if (bytes.endsWith('\n'))
        bytes.chop(bytes.endsWith("\r\n") ? 2 : 1);
    // With the limit at 4096, a full password plus "\r\n" is 4098 bytes and passes, while a longer
    // file still has at least 4097 here.
    if (bytes.size() > MaxPasswordFileBytes)
        return {std::nullopt, named + QStringLiteral(" is longer than %1 bytes").arg(MaxPasswordFileBytes)};
    if (bytes.isEmpty())
        return {std::nullopt, named + QStringLiteral(" holds no password")};
    // A byte order mark stays: it is part of what the file holds.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    // Assigning to a QString runs the decoding, so hasError() has an answer only afterwards.
    QString password = decoder.decode(bytes);
    if (decoder.hasError())
        return {std::nullopt, named + QStringLiteral(" is not UTF-8 text")};
    return {std::move(password), QString()};
}

QString CheckPasswordFile(const QString& path) {
    if (path.trimmed().isEmpty())
        return {};
    const TPasswordRead read = ReadPasswordFile(path.trimmed());
    return read.password ? QString() : read.problem;
}

TOutsidePassword OutsidePassword(const TOutsideSource& source) {
    TOutsidePassword taken;
    if (!source.credentialsDirectory.isEmpty()) {
        const QString path = QDir(source.credentialsDirectory).filePath(QString::fromLatin1(NtripPasswordCredential));
        if (QFileInfo::exists(path)) {
            TPasswordRead read = ReadPasswordFile(path);
            if (read.password) {
                taken.password = std::move(read.password);
                taken.from = QStringLiteral("credential ") + QString::fromLatin1(NtripPasswordCredential);
                return taken;
            }
            // The problem stays set even when the variable then supplies a password, so a caller
            // can report both.
            taken.problem = QStringLiteral("credential ") + QString::fromLatin1(NtripPasswordCredential) +
                            QStringLiteral(": ") + read.problem;
        }
    }
    // A variable that is set but empty still counts as given.
    if (source.variable) {
        taken.password = source.variable;
        taken.from = QString::fromLatin1(NtripPasswordVariable);
    }
    return taken;
}

TOutsidePassword TakeOutsidePassword(TOutsideSource& source) {
    source.credentialsDirectory = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
    source.variable = qEnvironmentVariableIsSet(NtripPasswordVariable)
                          ? std::optional<QString>(qEnvironmentVariable(NtripPasswordVariable))
                          : std::nullopt;
    qunsetenv(NtripPasswordVariable);
    return OutsidePassword(source);
}

TOutsidePassword TakeOutsidePassword() {
    TOutsideSource source;
    return TakeOutsidePassword(source);
}
