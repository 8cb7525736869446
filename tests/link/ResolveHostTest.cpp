#include "ResolveHost.h"

#include <QStringList>
#include <gtest/gtest.h>

#include <vector>

#include "uErrors.h"
#include "uGenericLogger.h"

namespace {

TEST(ResolveHost, DottedDigitsStayAndNamesAreLookedUp) {
    // A label longer than 63 characters cannot be put into a query, so this name fails without any traffic.
    const QString unresolvable = QString(64, u'a') + QStringLiteral(".invalid");
    struct Case {
        QString host;
        QString expected;
        QStringList messages;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.1"), {}},
        {QStringLiteral("999.01.2.3"), QStringLiteral("999.01.2.3"), {}},
        // Two dots: looked up, and the system reads the short numeric form.
        {QStringLiteral("1.2.3"), QStringLiteral("1.2.0.3"), {QStringLiteral("Host '1.2.3' -> 1.2.0.3")}},
        {QString(), QStringLiteral("0.0.0.0"), {}},
        {QStringLiteral("localhost"), QStringLiteral("127.0.0.1"), {QStringLiteral("Host 'localhost' -> 127.0.0.1")}},
        {unresolvable, QStringLiteral("0.0.0.0"), {}},
        // IPv6 literals, bare or in the brackets of a URL, are addresses as they stand.
        {QStringLiteral("::1"), QStringLiteral("::1"), {}},
        {QStringLiteral("[::1]"), QStringLiteral("::1"), {}},
        {QStringLiteral("2001:db8::17"), QStringLiteral("2001:db8::17"), {}},
    };
    QStringList messages;
    SetLogSink([&messages](const QString& s) { messages << s; });
    for (const Case& c : cases) {
        messages.clear();
        TDeferredError deferred;
        EXPECT_EQ(ResolveHost(c.host, deferred), c.expected) << c.host.toStdString();
        EXPECT_EQ(messages, c.messages) << c.host.toStdString();
        EXPECT_NO_THROW(deferred.Rethrow());
    }
    SetLogSink(nullptr);
}

TEST(ResolveHost, FoundAddressIsReturnedWhenItsLogLineFails) {
    SetLogSink([](const QString&) { throw EInOutError(QStringLiteral("Unable to write to the log file")); });
    TDeferredError deferred;
    EXPECT_EQ(ResolveHost(QStringLiteral("localhost"), deferred), QStringLiteral("127.0.0.1"));
    EXPECT_THROW(deferred.Rethrow(), EInOutError);
    SetLogSink(nullptr);
}

} // namespace
