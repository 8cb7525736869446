/*
 * Drives the main window the way a user would and checks what shows: places and texts of the
 * controls, tab order, resizing, folder choice, typed port digits, connection type, log view and
 * status line. Each test gets its window from the fixture's Create() or Start() and works on the
 * window's widgets directly, with QTest clicks and keys where the user's path matters. Effects are
 * read back from the widgets and, through LogLines() and Count(), from the log.
 */
#include "TLink.h"
#include "WindowFixture.h"

#include <QFileDialog>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>

#include "TShape.h"

// Each row gives a control's place as x, y, width, height. A null text means that the control has
// no fixed caption to compare, while an empty hint demands an empty tooltip.
TEST_F(Window, Controls_HaveTheirTextsHintsAndPlaces) {
    TfVantrel& w = Create();
    const struct {
        QWidget* widget;
        QRect place;
        const char* text;
        const char* hint;
    } controls[] = {
        {w.Label1, {10, 11, 122, 16}, "Station Name (4-char)", ""},
        {w.eStationName, {136, 9, 34, 21}, nullptr, "4-character site name, only a-z, 0-9, _ are allowable."},
        {w.btLoadSite,
         {174, 8, 103, 23},
         "Load Site Defaults",
         "attempts to load the IP, port, output folder for entered site"},
        {w.cbType, {281, 9, 80, 21}, nullptr, ""},
        {w.lIPAdr, {365, 13, 60, 13}, "IP Address", ""},
        {w.eIP, {428, 9, 103, 21}, nullptr, "Dotted IP address or host name."},
        {w.Label3, {535, 13, 28, 13}, "Port", ""},
        {w.ePort, {566, 9, 47, 21}, nullptr, "IP Port to connect to."},
        {w.Label2, {623, 13, 65, 13}, "Timeout (sec)", ""},
        {w.eTimeout,
         {691, 9, 41, 21},
         nullptr,
         "Client: restarts client connection if no data; Server: logs breaks in data longer than."},
        {w.Label5, {737, 13, 64, 13}, "GPS Time Ofs", ""},
        {w.eGPSTimeOffset, {807, 9, 36, 21}, nullptr, ""},
        {w.Label4, {10, 38, 122, 13}, "Output Folder", ""},
        {w.eOutPath, {136, 35, 786, 21}, nullptr, "Output folder where cap files are written."},
        {w.btBrowse, {925, 34, 24, 23}, "...", ""},
        {w.StatRect, {97, 62, 33, 25}, nullptr, ""},
        {w.cbACTIVE, {136, 66, 81, 17}, "Server Active", ""},
        {w.Progress, {223, 62, 645, 25}, nullptr, ""},
        {w.btExit, {874, 62, 75, 25}, "Exit", "Disconnect and close program"},
        {w.btHelp, {80, 93, 50, 23}, "Help", ""},
        {w.mStatus, {136, 93, 816, 57}, nullptr, ""},
        {w.cbXLog, {64, 156, 49, 17}, "XLog", "Check to enabled extended debug logging."},
        {w.mLog, {136, 156, 816, 267}, nullptr, ""},
        {w.cbLogFile, {64, 179, 57, 17}, "Logfile", "Check to write log to _site_.log in the output folder."},
        {w.btQSlot, {64, 201, 66, 22}, "Reset QSC", ""},
    };
    // These grow to their text where the platform's font is wider: a label keeps its right edge, the box its left.
    const QList<QWidget*> growLeft{w.Label2, w.Label5};
    for (const auto& c : controls) {
        const QRect at = c.widget->geometry();
        if (growLeft.contains(c.widget)) {
            // QRect::right() is x + width - 1, so Label2 at 623 with width 65 ends at 687. Were a
            // wider font to need 70 pixels, the label would have to start at 618 to keep that
            // edge.
            EXPECT_EQ(at.right(), c.place.right()) << c.text;
            EXPECT_GE(at.width(), c.place.width()) << c.text;
        } else if (c.widget == w.cbACTIVE) {
            EXPECT_EQ(at.topLeft(), c.place.topLeft());
            EXPECT_GE(at.width(), c.place.width());
        } else {
            EXPECT_EQ(at, c.place) << c.text;
        }
        // The label branch above checks the right edge and the width alone, so the vertical place
        // is checked here for every row.
        EXPECT_EQ(at.top(), c.place.top()) << c.text;
        EXPECT_EQ(c.widget->toolTip(), QString::fromUtf8(c.hint)) << c.hint;
        if (!c.text)
            continue;
        // Stays empty for a widget that is neither a label nor a button, so a row that gives such
        // a widget a caption fails instead of passing unseen.
        QString text;
        if (auto* label = qobject_cast<QLabel*>(c.widget))
            text = label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(c.widget))
            text = button->text();
        EXPECT_EQ(text, QString::fromUtf8(c.text));
    }
    // The order matters as much as the texts: other tests select a type by its index, for example
    // 2 for the NTRIP client.
    EXPECT_EQ(w.cbType->count(), 4);
    EXPECT_EQ(w.cbType->itemText(0), QStringLiteral("TCP Client"));
    EXPECT_EQ(w.cbType->itemText(1), QStringLiteral("TCP Server"));
    EXPECT_EQ(w.cbType->itemText(2), QStringLiteral("NTRIP Client"));
    EXPECT_EQ(w.cbType->itemText(3), QStringLiteral("Serial Port"));
    EXPECT_FALSE(w.cbType->isEditable());
    EXPECT_TRUE(w.mLog->isReadOnly());
    EXPECT_TRUE(w.mStatus->isReadOnly());
    EXPECT_EQ(w.mStatus->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(w.mLog->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // QFontInfo describes the font the platform really resolved, where QFont would only repeat
    // what was asked for.
    EXPECT_TRUE(QFontInfo(w.mLog->font()).fixedPitch());
    EXPECT_TRUE(QFontInfo(w.mStatus->font()).fixedPitch());
    EXPECT_EQ(w.Progress->minimum(), 0);
    EXPECT_EQ(w.Progress->maximum(), 100);
    // Creating the window must leave these timers idle.
    for (QTimer* timer : {w.StatusTimer, w.Station().FileTimer, w.Station().SocketRestart, w.MinimizeTimer})
        EXPECT_FALSE(timer->isActive());
}

TEST_F(Window, TabOrder_FollowsTheDesign) {
    TfVantrel& w = Create();
    const QList<QWidget*> expected{
        w.eStationName, w.btLoadSite, w.cbType,   w.eIP,       w.ePort,           w.eGPSTimeOffset,
        w.eOutPath,     w.btBrowse,   w.cbACTIVE, w.cbContent, w.eCorruptedAfter, w.eArpTolerance,
        w.eExpectTypes, w.Progress,   w.btExit,   w.mLog,      w.mStatus,         w.cbXLog,
        w.cbLogFile,    w.eTimeout,   w.btHelp,   w.btQSlot};
    // Collects the listed widgets in the order in which the focus chain reaches them, so that a
    // single comparison covers the whole order.
    QList<QWidget*> chain;
    QWidget* at = w.eStationName;
    // The chain is a ring, so the walk ends on returning to the station name or once all 22 listed
    // widgets are found. The test comes after the step because the walk begins at the very widget
    // that would end it.
    do {
        // The chain also holds widgets that are not in the list, such as labels; they are passed
        // over, so they may stand anywhere between the listed ones.
        if (expected.contains(at))
            chain << at;
        at = at->nextInFocusChain();
    } while (at != w.eStationName && chain.size() < expected.size());
    EXPECT_EQ(chain, expected);
}

TEST_F(Window, Resize_StopsAtTheMinimumAndAnchorsFollow) {
    TfVantrel& w = Start();
    // Far below the minimum on purpose: the window has to hold its own lower bound against the
    // request.
    w.resize(100, 100);
    EXPECT_GE(w.frameGeometry().width(), 590);
    EXPECT_GE(w.frameGeometry().height(), 215);
    // Compared with the places in the first test, everything anchored to the right is 200 pixels
    // further: the log widens from 816 to 1016 and Exit moves from 874 to 1074. The log also takes
    // up 100 pixels of height, from 267 to 367.
    w.resize(1155, 545);
    // The new layout may need a pass of the event loop, so the first value is waited for; the
    // others are then read once.
    QTRY_COMPARE_WITH_TIMEOUT(w.mLog->width(), 1016, 2000);
    EXPECT_EQ(w.mLog->height(), 367);
    EXPECT_EQ(w.btExit->x(), 1074);
    EXPECT_EQ(w.btBrowse->x(), 1125);
    EXPECT_EQ(w.eOutPath->width(), 986);
    EXPECT_EQ(w.Progress->width(), 845);
    EXPECT_EQ(w.mStatus->width(), 1016);
    // Help is anchored to the top left corner and must not move.
    EXPECT_EQ(w.btHelp->pos(), QPoint(80, 93));
}

TEST_F(Window, Browse_ChoosesAFolderWithOneTrailingSeparator) {
    TfVantrel& w = Create();
    // A value the window would not pass by itself, so that a start folder offered as empty can be
    // told from a chooser that was never called.
    QString offered = QStringLiteral("unset");
    QString answer = QStringLiteral("/");
    // Stands in for the dialog. Both strings are captured by reference, so changing the answer
    // below changes what the next click receives.
    w.ChooseFolder = [&](const QString& start) {
        offered = start;
        return answer;
    };
    // A folder that does not exist is not offered as the start; the chooser gets an empty string
    // instead.
    w.eOutPath->setText(QStringLiteral("/no/such/folder"));
    QTest::mouseClick(w.btBrowse, Qt::LeftButton);
    EXPECT_TRUE(offered.isEmpty());
    // The root already ends in a separator and must not become "//", whereas the home path below
    // has one added.
    EXPECT_EQ(w.eOutPath->text(), QStringLiteral("/"));
    EXPECT_EQ(Count(QStringLiteral("User sets output path to /")), 1);

    answer = home.path();
    QTest::mouseClick(w.btBrowse, Qt::LeftButton);
    EXPECT_EQ(offered, QStringLiteral("/"));
    EXPECT_EQ(w.eOutPath->text(), home.path() + QLatin1Char('/'));

    answer.clear(); // cancelled
    // Counted just before the click, so that a cancelled choice is shown to leave the log alone as
    // well as the text.
    const int lines = static_cast<int>(LogLines().size());
    QTest::mouseClick(w.btBrowse, Qt::LeftButton);
    EXPECT_EQ(w.eOutPath->text(), home.path() + QLatin1Char('/'));
    EXPECT_EQ(LogLines().size(), lines);
}

TEST_F(Window, Browse_RealDialogReturnsTheChosenFolder) {
    TfVantrel& w = Create();
    // The folder has to exist, otherwise the dialog could not open at it.
    QDir().mkpath(capture);
    w.eOutPath->setText(capture);
    // The click below does not return until the modal dialog closes, so the helper is queued
    // beforehand and runs inside the dialog's event loop.
    QTimer::singleShot(0, &w, [this] {
        // Waits for the dialog's own event loop, then picks the folder it was opened at.
        if (!QTest::qWaitFor([] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr; },
                             5000))
            return;
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Output Folder"));
        // absolutePath() has no trailing separator but the capture path ends in one, so it is
        // added before comparing.
        EXPECT_EQ(QDir(dialog->directory()).absolutePath() + QLatin1Char('/'), capture);
        // QFileDialog::accept() is protected; through the QDialog base it can be called and still
        // dispatches to the file dialog's own version.
        static_cast<QDialog*>(dialog)->accept();
    });
    QTest::mouseClick(w.btBrowse, Qt::LeftButton);
    EXPECT_EQ(w.eOutPath->text(), capture);
    EXPECT_EQ(Count(QStringLiteral("User sets output path to ") + capture), 1);
}

TEST_F(Window, PortBox_AcceptsTypedDigitsOnly) {
    TfVantrel& w = Create();
    const struct {
        const char* before; // set by the program, which may put anything there
        const char* typed;
        const char* after;
    } cases[] = {
        {"", "12a-3 4", "1234"},
        {"+a", "x9-", "+a9"},
        {"notaport", " 5", "notaport5"},
    };
    for (const auto& c : cases) {
        // setText() puts in text that typing could not: "+a" stays, and of the typed "x9-" only
        // the 9 is added, giving "+a9".
        w.ePort->setText(QString::fromUtf8(c.before));
        // Moves the cursor to the end without selecting, so the keys append and do not replace.
        w.ePort->end(false);
        QTest::keyClicks(w.ePort, QString::fromUtf8(c.typed));
        EXPECT_EQ(w.ePort->text(), QString::fromUtf8(c.after)) << c.before << " + " << c.typed;
    }
}

TEST_F(Window, TypeList_UserChoiceSwitchesModeAndAddressVisibility) {
    TfVantrel& w = Start();
    // isVisible() is false for children of a window that is not shown, so the checks below need
    // this.
    w.show();
    ASSERT_TRUE(w.eIP->isVisible());
    w.cbType->setFocus();
    // A real key press takes the path of a user's choice, here from the TCP client at 0 to the TCP
    // server at 1.
    QTest::keyClick(w.cbType, Qt::Key_Down);
    EXPECT_EQ(w.cbType->currentIndex(), 1);
    EXPECT_FALSE(w.eIP->isVisible());
    EXPECT_FALSE(w.lIPAdr->isVisible());
    EXPECT_EQ(Count(QStringLiteral("Stoping TCP Server")), 1);
    QTest::keyClick(w.cbType, Qt::Key_Up);
    EXPECT_TRUE(w.eIP->isVisible());
    EXPECT_EQ(Count(QStringLiteral("Disconnect TCP Client...")), 2);
}

TEST_F(Window, Log_TrimsTheViewAndSplitsMultiLineMessages) {
    TfVantrel& w = Create();
    QStringList filler;
    // Tops the view up to exactly 5021 lines, counting those logged while the window was created.
    for (int i = static_cast<int>(LogLines().size()); i < 5021; ++i)
        filler << QStringLiteral("filler");
    w.mLog->appendPlainText(filler.join(QLatin1Char('\n')));
    ASSERT_EQ(w.mLog->document()->blockCount(), 5021);
    w.Log(QStringLiteral("first\r\nsecond"));
    // 5002 is 5000 older lines plus the two of this message, so the 5021 lines were cut before the
    // new ones went in.
    EXPECT_EQ(w.mLog->document()->blockCount(), 5002);
    const QStringList lines = w.mLog->toPlainText().split(QLatin1Char('\n'));
    // The CR LF counts as one break with no blank line between, and the prefix stands on the first
    // line alone.
    EXPECT_TRUE(lines[lines.size() - 2].endsWith(QStringLiteral(" GPS  first")));
    EXPECT_EQ(lines.last(), QStringLiteral("second"));
}

TEST_F(Window, StatusNoteAndResetQsc) {
    TfVantrel& w = Create();
    w.StatusNote(QStringLiteral("note"));
    EXPECT_EQ(w.StatusBar->currentMessage(), QStringLiteral("note"));
    w.StatusNote(QString());
    EXPECT_TRUE(w.StatusBar->currentMessage().isEmpty());
    // Any value other than -1 would do; the button must put the counter back to -1.
    LowestFreeSlots = 12;
    QTest::mouseClick(w.btQSlot, Qt::LeftButton);
    EXPECT_EQ(LowestFreeSlots, -1);
}
