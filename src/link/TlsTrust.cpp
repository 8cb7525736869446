#include "TlsTrust.h"

#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslSocket>

#include <cerrno>

namespace {
// Reading the system's store takes a while (hundreds of files); it is read once, not at every reconnect.
const QList<QSslCertificate>& SystemCas() {
    static const QList<QSslCertificate> cas = QSslConfiguration::systemCaCertificates();
    return cas;
}

TTlsTrust Refused(int code, const QString& text) {
    TTlsTrust trust;
    trust.Error = text;
    trust.ErrorCode = code;
    return trust;
}
} // namespace

TTlsTrust MakeTlsTrust(const QString& caFile) {
    if (!QSslSocket::supportsSsl())
        return Refused(EPROTONOSUPPORT,
                       QStringLiteral("TLS is not available: the OpenSSL library could not be loaded"));
    QList<QSslCertificate> extra;
    if (!caFile.isEmpty()) {
        QFile file(caFile);
        if (!file.open(QIODevice::ReadOnly))
            return Refused(QFileInfo::exists(caFile) ? EACCES : ENOENT,
                           QStringLiteral("Cannot read the CA file '%1': %2").arg(caFile, file.errorString()));
        extra = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
        if (extra.isEmpty())
            return Refused(EPROTO, QStringLiteral("The CA file '%1' holds no PEM certificate").arg(caFile));
    }
    TTlsTrust trust;
    trust.Configuration = QSslConfiguration::defaultConfiguration();
    trust.Configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // A list of its own ends Qt's loading of the system's on demand, so the system's come along explicitly.
    trust.Configuration.setCaCertificates(SystemCas() + extra);
    return trust;
}
