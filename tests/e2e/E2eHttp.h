#pragma once

#include <QByteArray>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "VantrelProcess.h"

// Asking the program's HTTP endpoint, and promtool's view of its metrics.
struct THttpAnswer {
    int status = 0; // 0: no answer
    QByteArray headers;
    QByteArray body;
};

// One request on a fresh loopback connection; the answer read until its length is complete or the server closes.
inline THttpAnswer Http(quint16 port, const QByteArray& path, const QByteArray& method = "GET") {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!WaitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }))
        return {};
    socket.write(method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray raw;
    THttpAnswer answer;
    WaitUntil([&] {
        raw += socket.readAll();
        const qsizetype end = raw.indexOf("\r\n\r\n");
        if (end < 0)
            return socket.state() == QAbstractSocket::UnconnectedState;
        const QRegularExpressionMatch length =
            QRegularExpression(QStringLiteral("Content-Length: (\\d+)"), QRegularExpression::CaseInsensitiveOption)
                .match(QString::fromLatin1(raw.left(end)));
        const qsizetype size = method == "HEAD" ? 0 : length.captured(1).toLongLong();
        return raw.size() >= end + 4 + size || socket.state() == QAbstractSocket::UnconnectedState;
    });
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return {};
    answer.headers = raw.left(end);
    answer.body = raw.mid(end + 4);
    answer.status = raw.mid(9, 3).toInt();
    return answer;
}

// The value of a series of /metrics; -1 when absent.
inline double Metric(const QByteArray& text, const QString& name) {
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^") + name + QStringLiteral("\\{[^}]*\\} (\\S+)$"),
                           QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(text));
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

// What promtool says of the text: empty when it accepts it without a complaint.
inline QString PromtoolComplaint(const QByteArray& text) {
    QProcess promtool;
    promtool.start(QStringLiteral("/usr/bin/promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
    if (!promtool.waitForStarted(10000))
        return QStringLiteral("promtool did not start");
    promtool.write(text);
    promtool.closeWriteChannel();
    if (!promtool.waitForFinished(30000))
        return QStringLiteral("promtool did not finish");
    const QString said = QString::fromUtf8(promtool.readAllStandardOutput() + promtool.readAllStandardError());
    return promtool.exitCode() == 0 && said.isEmpty() ? QString()
                                                      : QStringLiteral("exit %1: ").arg(promtool.exitCode()) + said;
}

// The port the program reports for "--http 127.0.0.1:0"; 0 when it reports none.
inline quint16 ReportedHttpPort(VantrelProcess& vantrel) {
    const QRegularExpression said(QStringLiteral("HTTP endpoint listening on 127\\.0\\.0\\.1:(\\d+)"));
    quint16 port = 0;
    WaitUntil([&] {
        const QRegularExpressionMatch m = said.match(vantrel.LogText());
        port = m.hasMatch() ? static_cast<quint16>(m.captured(1).toUInt()) : 0;
        return port != 0 || !vantrel.Running();
    });
    return port;
}

// The page's DOM once its scripts ran, as a real headless chromium of its own profile builds it; empty, with the
// reason, when the browser gave none.
inline QString HeadlessDom(const QString& url, QString& error) {
    QTemporaryDir profile;
    QProcess browser;
    browser.start(QStringLiteral("chromium"),
                  {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                   QStringLiteral("--disable-dev-shm-usage"), QStringLiteral("--no-first-run"),
                   QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                   QStringLiteral("--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"),
                   QStringLiteral("--user-data-dir=") + profile.path(), QStringLiteral("--virtual-time-budget=5000"),
                   QStringLiteral("--dump-dom"), url});
    // The program answers from its own process; this one only waits.
    if (!browser.waitForFinished(90000)) {
        browser.kill();
        browser.waitForFinished(5000);
        error = QStringLiteral("the browser did not finish within 90 s");
        return {};
    }
    const QString dom = QString::fromUtf8(browser.readAllStandardOutput());
    if (dom.isEmpty())
        error = QString::fromUtf8(browser.readAllStandardError());
    return dom;
}
