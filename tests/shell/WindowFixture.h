/*
 * Gives the shell tests a window in a home folder of its own, with helpers to start it, read its
 * log and reach its files. SetUp points the environment at that folder and clears the program's
 * global state before a test builds its window through Create or Start. The helpers that read the
 * log or wait for a save use the current window, so one must exist before they are called.
 */
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

#include "CaptureBacklog.h"
#include "CaptureClock.h"
#include "CaptureFlow.h"
#include "EventLog.h"
#include "StatusPanel.h"
#include "TShape.h"
#include "VantrelApplication.h"
#include "fVantrel.h"
#include "support/QtPrinters.h"
#include "support/CaptureState.h"
#include "uPacket.h"

// Each test gets its own home, settings file and documents folder, and a fresh program state.
class Window : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("HOME", home.path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
        iniPath = home.path() + QStringLiteral("/data/Meldrin/Orvane/Orvane.ini");
        documents = home.path() + QStringLiteral("/Documents/");
        capture = home.path() + QStringLiteral("/cap/");
        LogFileAllowed = false;
        ResetCaptureState();
        PreviousLatency = 0;
        // The reporter holds a pointer to this fixture, so TearDown has to take it away before the
        // fixture is gone.
        SetTopLevelErrorReporter([this](const QString& text) { errors << text; });
    }
    void TearDown() override {
        // The window goes first, while errors are still collected and before the queue and backlog
        // it works with are reset.
        window.reset();
        SetTopLevelErrorReporter(nullptr);
        LogFileAllowed = false;
        QueueReset();
        BacklogReset();
    }

    // Creates the window with these command-line arguments (program file added).
    TfVantrel& Create(const QStringList& args = {}) {
        // The new window is constructed before the old one is destroyed. A test that must not have
        // both at once calls window.reset() first.
        window = std::make_unique<TfVantrel>(QStringList(QStringLiteral("vantrel")) + args);
        return *window;
    }
    // Creates, shows and waits until the window is active (the first activation saves).
    TfVantrel& Start(const QStringList& args = {}) {
        TfVantrel& w = Create(args);
        w.show();
        // EXPECT and not ASSERT here, because ASSERT returns without a value and this function has
        // to return the window.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
        EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(iniPath); }, 5000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.SettingsSaved(); }, 10000));
        return w;
    }
    // Saves land on the worker: a test reads the file once they have.
    bool SettingsLanded() const {
        return QTest::qWaitFor([&] { return window->SettingsSaved(); }, 10000);
    }
    QStringList LogLines() const {
        // Removes everything up to and including the 6 characters of " GPS  ", so a stamped "...
        // GPS  Vantrel [options]" becomes "Vantrel [options]". A line without that mark stays
        // whole.
        QStringList lines = window->mLog->toPlainText().split(QLatin1Char('\n'));
        for (QString& line : lines) {
            const int at = line.indexOf(QStringLiteral(" GPS  "));
            if (at >= 0)
                line = line.mid(at + 6);
        }
        return lines;
    }
    int Count(const QString& message) const { return static_cast<int>(LogLines().count(message)); }
    void WriteIni(const QByteArray& text) {
        QDir().mkpath(QFileInfo(iniPath).path());
        QFile file(iniPath);
        // A failure here ends only this helper; the calling test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    QByteArray ReadFile(const QString& path) const {
        QFile file(path);
        // A file that cannot be opened gives the same empty result as an empty file.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir home;
    QString iniPath;
    QString documents;
    // Only a path, ending in a slash so that file names can be appended; SetUp does not create the
    // folder.
    QString capture;
    QStringList errors;
    // Declared last and so destroyed first, before the temporary home it may still have files in.
    std::unique_ptr<TfVantrel> window;
};
