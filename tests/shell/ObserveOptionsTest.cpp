/*
 * Checks the HTTP endpoint that the --http option switches on: which values are accepted, what the
 * log says, and how the endpoint follows the setting. Each window is started with an option value
 * and the station is asked for its server, which is null while the endpoint is off. After the
 * start, ObserverSettingChanged() has to be called for a new value or a retry to take effect.
 */
#include "TLink.h"
#include "WindowFixture.h"

#include <QTcpServer>

#include "TObserveServer.h"

// The endpoint listens where --http says, a refused value leaves it off with the value named, and a change of
// the setting after the start moves it.
TEST_F(Window, HttpOption_ValueIsCheckedAndTheEndpointFollowsTheSetting) {
    struct Case {
        QString value;
        bool listens;
        QString said;
    };
    // Port 0 lets the system choose a free port, so the expected log text stops at the colon. Host
    // names and addresses without a port are refused.
    const Case cases[] = {
        {QStringLiteral("127.0.0.1:0"), true, QStringLiteral(" HTTP endpoint listening on 127.0.0.1:")},
        {QStringLiteral("[::1]:0"), true, QStringLiteral(" HTTP endpoint listening on [::1]:")},
        {QStringLiteral("localhost:9101"), false,
         QStringLiteral("?Command line refuses --http 'localhost:9101' (ADDRESS:PORT, e.g. 127.0.0.1:9101 or "
                        "[::1]:9101; empty for off); HttpListen stays unset")},
        {QStringLiteral("127.0.0.1"), false, QStringLiteral("?Command line refuses --http '127.0.0.1'")},
        {QString(), false, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        TfVantrel& w = Start({"--http", c.value});
        EXPECT_EQ(w.Station().ObserveServer() != nullptr, c.listens);
        if (c.listens) {
            // The server reports the port it really got, not the 0 that was asked for.
            EXPECT_NE(w.Station().ObserveServer()->Port(), 0);
            EXPECT_EQ(w.Station().ObserveServer()->Address(), ParseHttpListen(c.value).address);
        }
        if (!c.said.isEmpty()) {
            EXPECT_EQ(LogLines().filter(c.said).size(), 1) << LogLines().join('\n').toStdString();
        }
        window.reset();
        // A setting stored by this case would otherwise be loaded by the next one.
        QFile::remove(iniPath);
    }

    TfVantrel& w = Start({"--http", "127.0.0.1:0"});
    ASSERT_NE(w.Station().ObserveServer(), nullptr);
    w.HttpListen.clear();
    w.ObserverSettingChanged();
    EXPECT_EQ(w.Station().ObserveServer(), nullptr);
}

TEST_F(Window, HttpOption_APortTakenIsLoggedAndTheWindowGoesOn) {
    QTcpServer taken;
    // Holds a port that the system chose, so the window's own attempt to listen there must fail.
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    const QString where = QStringLiteral("127.0.0.1:%1").arg(taken.serverPort());
    TfVantrel& w = Start({"--http", where});
    EXPECT_EQ(w.Station().ObserveServer(), nullptr);
    EXPECT_EQ(LogLines().filter(QStringLiteral("?HTTP endpoint cannot listen on ") + where).size(), 1)
        << LogLines().join('\n').toStdString();
    // Freed, the setting applies at its next change.
    taken.close();
    // The setting is unchanged, yet the call tries again because no server is running.
    w.ObserverSettingChanged();
    ASSERT_NE(w.Station().ObserveServer(), nullptr);
    EXPECT_EQ(w.Station().ObserveServer()->Port(), QStringView(where).mid(where.indexOf(':') + 1).toUShort());
}
