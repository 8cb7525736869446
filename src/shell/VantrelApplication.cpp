#include "VantrelApplication.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <cstdio>

#include "uErrors.h"
#include "uGenericLogger.h"

namespace {
std::function<void(const QString&)> Reporter;
bool BoxShowing = false;

void DefaultReport(const QString& text) {
    std::fprintf(stderr, "vantrel: %s\n", text.toLocal8Bit().constData());
    const QString platform = QGuiApplication::platformName();
    const bool headless = platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
    // A failing log file raises at every line; one box at a time, the rest go to stderr.
    if (headless) {
        try {
            MainLog(QStringLiteral("?") + text);
        } catch (const std::exception&) {
            // The log itself is what failed; stderr already has the text.
        }
        return;
    }
    if (BoxShowing)
        return;
    BoxShowing = true;
    QMessageBox::critical(nullptr, QStringLiteral("Vantrel"), text);
    BoxShowing = false;
}
} // namespace

void SetTopLevelErrorReporter(std::function<void(const QString&)> reporter) {
    Reporter = std::move(reporter);
}

void ReportTopLevelError(const std::exception& e) {
    const QString text = ErrorMessage(e);
    if (Reporter)
        Reporter(text);
    else
        DefaultReport(text);
}

TVantrelApplication::TVantrelApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TVantrelApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ReportTopLevelError(e);
    }
    return false;
}
