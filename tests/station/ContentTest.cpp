/*
 * Feeds a capturing station through an inspector that throws on a chosen word, over two
 * connections in turn. The first connection loses its inspection after one failure, which is
 * logged once, while its bytes go on being captured. The second is inspected again, and at the end
 * the file must hold what both sent.
 */
#include "StationFixture.h"

#include <QTcpSocket>

#include "TContentInspector.h"
#include "support/LoopbackPeers.h"
#include "support/Pattern.h"

namespace {
// Fails on the chunk that holds the word, as an inspector out of memory would.
class TFailingInspector : public TContentInspector {
public:
    TChunkResult Feed(quintptr connection, const QByteArray& chunk, const QString& file,
                      const TArrival& arrival) override {
        // Counted before the throw, so the chunk that fails is included.
        ++fed;
        if (chunk.contains("boom"))
            throw std::runtime_error("boom");
        return TContentInspector::Feed(connection, chunk, file, arrival);
    }
    int fed = 0;
};
} // namespace

// An inspector that fails stops reading that connection, says so once, and takes nothing from the capture; the
// next connection is read again.
TEST_F(Station, AFailingInspectionTurnsOffForItsConnectionAndCaptureGoesOn) {
    const quint16 port = FreePort();
    In().port = QString::number(port);
    Make();
    auto failing = std::make_unique<TFailingInspector>();
    // The station takes ownership below; this reference still reads the counter, and is good only
    // while the station keeps the inspector.
    TFailingInspector& inspector = *failing;
    station->UseInspector(std::move(failing));
    SetActive(true);

    QByteArray sent;
    QTcpSocket first;
    first.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(first.waitForConnected(5000));
    for (const QByteArray& part : {QByteArray("boom"), Pattern(5000, 3), Pattern(7000, 4)}) {
        first.write(part);
        sent += part;
        // Waiting for each part keeps it from merging with the next in one read, so the failure
        // falls on the first chunk alone.
        ASSERT_TRUE(QTest::qWaitFor([&] { return fields.TotalRecieveCount == sent.size(); }, 5000));
    }
    EXPECT_EQ(inspector.fed, 1) << "nothing more is read of the failed connection";
    EXPECT_EQ(Count(QStringLiteral("?Content inspection off for this connection, capture goes on: boom")), 1)
        << log.Lines.join('\n').toStdString();
    first.disconnectFromHost();
    ASSERT_TRUE(QTest::qWaitFor([&] { return station->Link().Connections() == 0; }, 5000));

    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(second.waitForConnected(5000));
    const QByteArray more = Pattern(3000, 5);
    second.write(more);
    sent += more;
    ASSERT_TRUE(QTest::qWaitFor([&] { return fields.TotalRecieveCount == sent.size(); }, 5000));
    // At least one more than before; TCP may deliver the 3000 bytes in several chunks, so the
    // exact number is open.
    EXPECT_GE(inspector.fed, 2);
    const QString file = fields.CurrentFilename;
    SetActive(false);
    station->BeginShutdown();
    TDeferredError deferred;
    station->Finish(deferred);
    EXPECT_NO_THROW(deferred.Rethrow());
    EXPECT_EQ(ReadFile(file), sent);
    EXPECT_TRUE(host.errors.isEmpty()) << host.errors.join('\n').toStdString();
}
