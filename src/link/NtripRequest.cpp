#include "NtripRequest.h"

#include <QStringList>

namespace {

// Names the first character that would let a field end a request line or add one, without showing the field
// itself (it may be the password).
void RefuseUnsendable(const QString& text, const QString& what, bool isSecret = false) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029) {
            if (isSecret)
                throw ENtripRequestError(
                    QStringLiteral("The NTRIP %1 contains a control character; it cannot be sent").arg(what));
            throw ENtripRequestError(QStringLiteral("The NTRIP %1 contains the control character 0x%2 at position "
                                                    "%3; it cannot be sent")
                                         .arg(what, QString::number(c, 16).toUpper().rightJustified(2, u'0'))
                                         .arg(i + 1));
        }
    }
}

// A request target and a Host value must be plain ASCII without blanks, or the line they are on breaks.
QByteArray RequestToken(const QString& text, const QString& what) {
    RefuseUnsendable(text, what);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u' ' || c > 0x7E)
            throw ENtripRequestError(QStringLiteral("The NTRIP %1 '%2' contains a blank or a non-ASCII character at "
                                                    "position %3; it cannot be sent")
                                         .arg(what, text)
                                         .arg(i + 1));
    }
    return text.toLatin1();
}

QByteArray HostValue(const TNtripRequestInputs& in) {
    QString host = in.host.trimmed();
    if (host.isEmpty())
        throw ENtripRequestError(QStringLiteral("The NTRIP caster's host is empty"));
    // An IPv6 literal is bracketed so that its colons are not read as the port's; a zone's '%' is escaped.
    if (host.contains(u':') && !host.startsWith(u'['))
        host = u'[' + QString(host).replace(u'%', QStringLiteral("%25")) + u']';
    QByteArray value = RequestToken(host, QStringLiteral("caster host"));
    const int defaultPort = in.version == TNtripVersion::TwoTls ? 443 : 80;
    if (in.port != defaultPort)
        value += ':' + QByteArray::number(in.port);
    return value;
}

QByteArray AuthorizationLine(const TNtripRequestInputs& in) {
    if (in.user.isEmpty())
        return QByteArray();
    RefuseUnsendable(in.user, QStringLiteral("user"));
    // Basic authorization cannot tell a colon in the user from the one before the password.
    if (in.user.contains(u':'))
        throw ENtripRequestError(QStringLiteral("The NTRIP user contains a colon; it cannot be sent"));
    RefuseUnsendable(in.password, QStringLiteral("password"), true);
    const QByteArray credentials = in.user.toUtf8() + ':' + in.password.toUtf8();
    return "Authorization: Basic " + credentials.toBase64() + "\r\n";
}

QByteArray Request(const TNtripRequestInputs& in, const QByteArray& target) {
    const QByteArray agent =
        "User-Agent: NTRIP Vantrel/" + RequestToken(in.agentVersion, QStringLiteral("program version")) + "\r\n";
    QByteArray request;
    if (in.version == TNtripVersion::One) {
        request = "GET " + target + " HTTP/1.0\r\n" + agent;
    } else {
        request = "GET " + target + " HTTP/1.1\r\nHost: " + HostValue(in) + "\r\nNtrip-Version: Ntrip/2.0\r\n" + agent +
                  "Connection: close\r\n";
    }
    return request + AuthorizationLine(in) + "\r\n";
}

} // namespace

std::optional<TNtripVersion> ParseNtripVersion(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed == u"1")
        return TNtripVersion::One;
    if (trimmed == u"2")
        return TNtripVersion::Two;
    if (trimmed.compare(u"2s", Qt::CaseInsensitive) == 0)
        return TNtripVersion::TwoTls;
    return std::nullopt;
}

QString NtripVersionText(TNtripVersion version) {
    switch (version) {
    case TNtripVersion::One:
        return QStringLiteral("1");
    case TNtripVersion::Two:
        return QStringLiteral("2");
    case TNtripVersion::TwoTls:
        return QStringLiteral("2s");
    }
    return QString();
}

QByteArray NtripStreamRequest(const TNtripRequestInputs& in) {
    QString mountpoint = in.mountpoint;
    if (mountpoint.startsWith(u'/'))
        mountpoint.remove(0, 1);
    if (mountpoint.isEmpty())
        throw ENtripRequestError(QStringLiteral("The NTRIP mountpoint is empty"));
    const QByteArray name = RequestToken(mountpoint, QStringLiteral("mountpoint"));
    // '?' and '#' would turn the rest into a query or a fragment, and a '/' into a deeper path: none names a
    // mountpoint.
    for (const char c : {'?', '#', '/'})
        if (name.contains(c))
            throw ENtripRequestError(QStringLiteral("The NTRIP mountpoint '%1' contains '%2'; it cannot be sent")
                                         .arg(mountpoint, QString(QChar::fromLatin1(c))));
    return Request(in, '/' + name);
}

QByteArray NtripSourcetableRequest(const TNtripRequestInputs& in) {
    return Request(in, "/");
}
