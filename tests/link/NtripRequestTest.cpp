/*
 * Checks how NTRIP requests are built from a set of input fields. Good inputs must give one exact
 * byte sequence, for a stream and for a sourcetable; fields that would break a request line or a
 * header must throw ENtripRequestError. Version texts are read and written back as well. Inputs
 * fills the fields for the first two tests, whose tables choose the builder by a sourcetable flag.
 * The refusal test redirects the log sink and the Qt message handler while it runs and puts both
 * back before its local lists go.
 */
#include "NtripRequest.h"

#include <QStringList>
#include <QtGlobal>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "uGenericLogger.h"

namespace {

// The agent version is fixed here because the expected User-Agent lines spell it out. Without a
// user and password both stay null strings, and the request then carries no Authorization line.
TNtripRequestInputs Inputs(TNtripVersion version, const QString& host, int port, const QString& mountpoint,
                           const QString& user = QString(), const QString& password = QString()) {
    TNtripRequestInputs in;
    in.version = version;
    in.host = host;
    in.port = port;
    in.mountpoint = mountpoint;
    in.user = user;
    in.password = password;
    in.agentVersion = QStringLiteral("1.2.3");
    return in;
}

TEST(NtripRequest, StreamAndSourcetableRequestsAreExact) {
    using V = TNtripVersion;
    struct Case {
        TNtripRequestInputs in;
        bool sourcetable;
        QByteArray expected;
    };
    // The Basic value is the base64 of user, colon and password: "bob:s3cret!" gives
    // Ym9iOnMzY3JldCE=. Port 80 vanishes from the Host line for Two but is written for TwoTls,
    // where 443 vanishes instead. The percent sign before an IPv6 zone goes out as %25.
    const std::vector<Case> cases = {
        {Inputs(V::One, QStringLiteral("caster"), 2101, QStringLiteral("MOUNT")), false,
         "GET /MOUNT HTTP/1.0\r\nUser-Agent: NTRIP Vantrel/1.2.3\r\n\r\n"},
        // A leading slash as users often type it; authorization only with a user.
        {Inputs(V::One, QStringLiteral("caster"), 2101, QStringLiteral("/MOUNT"), QStringLiteral("bob"),
                QStringLiteral("s3cret!")),
         false,
         "GET /MOUNT HTTP/1.0\r\nUser-Agent: NTRIP Vantrel/1.2.3\r\nAuthorization: Basic Ym9iOnMzY3JldCE=\r\n\r\n"},
        {Inputs(V::Two, QStringLiteral("caster.example"), 2101, QStringLiteral("RTCM3"), QStringLiteral("bob"),
                QStringLiteral("s3cret!")),
         false,
         "GET /RTCM3 HTTP/1.1\r\nHost: caster.example:2101\r\nNtrip-Version: Ntrip/2.0\r\n"
         "User-Agent: NTRIP Vantrel/1.2.3\r\nConnection: close\r\nAuthorization: Basic Ym9iOnMzY3JldCE=\r\n\r\n"},
        // IPv6 literals are bracketed, given with or without brackets; the port only when not the scheme's own.
        {Inputs(V::Two, QStringLiteral("::1"), 2101, QStringLiteral("M")), false,
         "GET /M HTTP/1.1\r\nHost: [::1]:2101\r\nNtrip-Version: Ntrip/2.0\r\nUser-Agent: NTRIP Vantrel/1.2.3\r\n"
         "Connection: close\r\n\r\n"},
        {Inputs(V::Two, QStringLiteral("[2001:db8::5]"), 80, QStringLiteral("M")), false,
         "GET /M HTTP/1.1\r\nHost: [2001:db8::5]\r\nNtrip-Version: Ntrip/2.0\r\nUser-Agent: NTRIP Vantrel/1.2.3\r\n"
         "Connection: close\r\n\r\n"},
        {Inputs(V::Two, QStringLiteral("fe80::1%eth0"), 2101, QStringLiteral("M")), false,
         "GET /M HTTP/1.1\r\nHost: [fe80::1%25eth0]:2101\r\nNtrip-Version: Ntrip/2.0\r\n"
         "User-Agent: NTRIP Vantrel/1.2.3\r\nConnection: close\r\n\r\n"},
        {Inputs(V::TwoTls, QStringLiteral("caster.example"), 443, QStringLiteral("M")), false,
         "GET /M HTTP/1.1\r\nHost: caster.example\r\nNtrip-Version: Ntrip/2.0\r\nUser-Agent: NTRIP Vantrel/1.2.3\r\n"
         "Connection: close\r\n\r\n"},
        {Inputs(V::TwoTls, QStringLiteral("caster.example"), 80, QStringLiteral("M")), false,
         "GET /M HTTP/1.1\r\nHost: caster.example:80\r\nNtrip-Version: Ntrip/2.0\r\nUser-Agent: NTRIP Vantrel/1.2.3\r\n"
         "Connection: close\r\n\r\n"},
        // User and password go out as UTF-8.
        {Inputs(V::Two, QStringLiteral("10.0.0.1"), 2101, QStringLiteral("M"), QString::fromUtf8("jöe"),
                QString::fromUtf8("pä ss")),
         false,
         "GET /M HTTP/1.1\r\nHost: 10.0.0.1:2101\r\nNtrip-Version: Ntrip/2.0\r\nUser-Agent: NTRIP Vantrel/1.2.3\r\n"
         "Connection: close\r\nAuthorization: Basic asO2ZTpww6Qgc3M=\r\n\r\n"},
        // The sourcetable needs no mountpoint.
        {Inputs(V::One, QStringLiteral("caster"), 2101, QString()), true,
         "GET / HTTP/1.0\r\nUser-Agent: NTRIP Vantrel/1.2.3\r\n\r\n"},
        {Inputs(V::Two, QStringLiteral("caster"), 2101, QStringLiteral("ignored"), QStringLiteral("bob"),
                QStringLiteral("s3cret!")),
         true,
         "GET / HTTP/1.1\r\nHost: caster:2101\r\nNtrip-Version: Ntrip/2.0\r\nUser-Agent: NTRIP Vantrel/1.2.3\r\n"
         "Connection: close\r\nAuthorization: Basic Ym9iOnMzY3JldCE=\r\n\r\n"},
    };
    for (const Case& c : cases) {
        const QByteArray request = c.sourcetable ? NtripSourcetableRequest(c.in) : NtripStreamRequest(c.in);
        // Compared as std::string so that a mismatch is printed as readable text.
        EXPECT_EQ(request.toStdString(), c.expected.toStdString());
        // An empty byte array counts as contained in any other, so rows without a password must
        // skip this check.
        if (!c.in.password.isEmpty()) {
            EXPECT_FALSE(request.contains(c.in.password.toUtf8()));
        }
    }
}

TEST(NtripRequest, FieldsThatWouldBreakARequestLineAreRefusedWithoutShowingThePassword) {
    // The checks below search for the start "Pw-7xq" alone, so a shortened password is found too.
    const QString password = QStringLiteral("Pw-7xq!Secret");
    // This is what would follow "Basic " for user bob, so the password is also recognised in its
    // encoded form.
    const QByteArray encoded = (QByteArrayLiteral("bob:") + password.toUtf8()).toBase64();
    QStringList logged;
    // The sink holds a reference to the local list, so it has to be removed before this test
    // returns.
    SetLogSink([&logged](const QString& line) { logged << line; });
    // Qt takes a plain function pointer as handler. Only a lambda without captures converts to
    // one, and such a lambda can still reach a static variable.
    static QStringList* messages = nullptr;
    QStringList qtMessages;
    // Set before the handler is installed, which uses the pointer without a null check.
    messages = &qtMessages;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { messages->append(text); });

    struct Case {
        const char* what;
        // Spoils a copy of otherwise good inputs, so the refusal can come only from the field it
        // changes.
        std::function<void(TNtripRequestInputs&)> change;
        bool sourcetable;
        QString expected; // part of the message
    };
    using V = TNtripVersion;
    // Positions count from 1: in "M\r\nX-Injected: 1" the CR is the second character, hence
    // position 2. A single leading slash is dropped, so "/" counts as empty while "A/B" is refused
    // for its inner slash. A colon in the user would move the point where Basic credentials are
    // split. User and host are also checked for a sourcetable request.
    const std::vector<Case> cases = {
        {"CRLF in the mountpoint, version 2", [](auto& in) { in.mountpoint = QStringLiteral("M\r\nX-Injected: 1"); },
         false, QStringLiteral("mountpoint contains the control character 0x0D at position 2")},
        {"LF in the mountpoint, version 1",
         [](auto& in) {
             // The common inputs are version 2; this row covers the refusal for version 1. V is a
             // type alias, so the lambda needs no capture for it.
             in.version = V::One;
             in.mountpoint = QStringLiteral("M\nX-Injected: 1");
         },
         false, QStringLiteral("control character 0x0A")},
        {"NUL in the mountpoint", [](auto& in) { in.mountpoint = QStringLiteral("M") + QChar(u'\0'); }, false,
         QStringLiteral("control character 0x00")},
        {"blank in the mountpoint", [](auto& in) { in.mountpoint = QStringLiteral("M HTTP/1.0"); }, false,
         QStringLiteral("contains a blank or a non-ASCII character")},
        {"non-ASCII mountpoint", [](auto& in) { in.mountpoint = QString::fromUtf8("MÖ"); }, false,
         QStringLiteral("contains a blank or a non-ASCII character")},
        {"query in the mountpoint", [](auto& in) { in.mountpoint = QStringLiteral("M?x=1"); }, false,
         QStringLiteral("contains '?'")},
        {"deeper path", [](auto& in) { in.mountpoint = QStringLiteral("A/B"); }, false, QStringLiteral("contains '/'")},
        {"empty mountpoint", [](auto& in) { in.mountpoint.clear(); }, false, QStringLiteral("mountpoint is empty")},
        {"slash alone", [](auto& in) { in.mountpoint = QStringLiteral("/"); }, false,
         QStringLiteral("mountpoint is empty")},
        {"CRLF in the user", [](auto& in) { in.user = QStringLiteral("bob\r\nX-Injected: 1"); }, false,
         QStringLiteral("user contains the control character 0x0D")},
        {"CRLF in the user, sourcetable", [](auto& in) { in.user = QStringLiteral("bob\r\nX-Injected: 1"); }, true,
         QStringLiteral("user contains the control character 0x0D")},
        {"colon in the user", [](auto& in) { in.user = QStringLiteral("bo:b"); }, false,
         QStringLiteral("user contains a colon")},
        {"control character in the password", [](auto& in) { in.password = QStringLiteral("Pw-7xq!Secret\r\nX: 1"); },
         false, QStringLiteral("password contains a control character")},
        {"CRLF in the host", [](auto& in) { in.host = QStringLiteral("caster\r\nX-Injected: 1"); }, false,
         QStringLiteral("host contains the control character 0x0D")},
        {"CRLF in the host, sourcetable", [](auto& in) { in.host = QStringLiteral("caster\r\nX-Injected: 1"); }, true,
         QStringLiteral("host contains the control character 0x0D")},
        {"empty host", [](auto& in) { in.host = QStringLiteral("  "); }, false, QStringLiteral("host is empty")},
    };
    for (const Case& c : cases) {
        // Built anew for each row, so one row's change cannot reach the next.
        TNtripRequestInputs in =
            Inputs(V::Two, QStringLiteral("caster"), 2101, QStringLiteral("MOUNT"), QStringLiteral("bob"), password);
        c.change(in);
        try {
            const QByteArray request = c.sourcetable ? NtripSourcetableRequest(in) : NtripStreamRequest(in);
            // Reached only if nothing was thrown. The failure is not fatal, so the other rows
            // still run and the handlers are still put back.
            ADD_FAILURE() << c.what << ": sent " << request.toStdString();
        } catch (const ENtripRequestError& e) {
            EXPECT_TRUE(e.Message().contains(c.expected)) << c.what << ": " << e.Message().toStdString();
            EXPECT_FALSE(e.Message().contains(QStringLiteral("Pw-7xq"))) << c.what;
            EXPECT_FALSE(e.Message().contains(QString::fromLatin1(encoded))) << c.what;
        }
    }
    // The handler goes first, then its pointer is cleared; in the other order a Qt message in
    // between would use a null pointer.
    qInstallMessageHandler(previous);
    messages = nullptr;
    SetLogSink(nullptr);
    // Both lists are read only now, when neither can grow any more.
    for (const QString& line : logged + qtMessages)
        EXPECT_FALSE(line.contains(QStringLiteral("Pw-7xq"))) << line.toStdString();
}

TEST(NtripRequest, VersionTextsReadAndWriteBack) {
    struct Case {
        QString text;
        // No value means that the text must be refused.
        std::optional<TNtripVersion> expected;
    };
    // Blanks around the text and the case of the "s" do not matter, so " 2S " is TwoTls. The match
    // is otherwise exact: "2.0" is refused although the requests themselves say Ntrip/2.0.
    const std::vector<Case> cases = {
        {QStringLiteral("1"), TNtripVersion::One},
        {QStringLiteral("2"), TNtripVersion::Two},
        {QStringLiteral("2s"), TNtripVersion::TwoTls},
        {QStringLiteral(" 2S "), TNtripVersion::TwoTls},
        {QStringLiteral(""), std::nullopt},
        {QStringLiteral("3"), std::nullopt},
        {QStringLiteral("1s"), std::nullopt},
        {QStringLiteral("2.0"), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseNtripVersion(c.text), c.expected) << c.text.toStdString();
        // Refused texts have no version to write back, and dereferencing an empty optional is
        // undefined.
        if (c.expected) {
            EXPECT_EQ(ParseNtripVersion(NtripVersionText(*c.expected)), c.expected);
        }
    }
}

} // namespace
