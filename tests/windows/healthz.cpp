// Answers GET /healthz on a loopback port of the kernel's choosing and prints that port, so the Linux side
// can ask it over loopback; it ends itself if nobody stops it.
#include <QCoreApplication>
#include <QHostAddress>
#include <QHttpServer>
#include <QTcpServer>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QHttpServer http;
    http.route("/healthz", [] { return QStringLiteral("ok\n"); });
    QTcpServer tcp;
    if (!tcp.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(tcp.errorString()));
        return 1;
    }
    http.bind(&tcp);
    std::printf("listening %u\n", unsigned(tcp.serverPort()));
    std::fflush(stdout);
    QTimer::singleShot(60'000, &app, [] { QCoreApplication::exit(2); });
    return app.exec();
}
