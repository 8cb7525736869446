// The window's controls of the serial link: they share the progress bar's row while its type is selected.
#include <QComboBox>
#include <QLineEdit>
#include <utility>

#include "VantrelApplication.h"
#include "fVantrel.h"

// Creates the five fields as children of FClient, which therefore owns them. The start texts are
// set before the two checked fields are connected, so they reach FAcceptedText by the loop's own
// assignment and not by a signal.
void TfVantrel::CreateSerialControls() {
    auto edit = [this](const QString& placeholder, const QString& hint) {
        auto* e = new QLineEdit(FClient);
        e->setPlaceholderText(placeholder);
        e->setToolTip(hint);
        return e;
    };
    eSerialDevice = edit(QStringLiteral("Device"),
                         QStringLiteral("Serial: the receiver's port; a stable name such as /dev/serial/by-id/... "
                                        "survives replugging."));
    eSerialBaud = edit(QStringLiteral("Baud"), QStringLiteral("Serial: the port's rate, one of the standard rates."));
    eSerialBaud->setText(QStringLiteral("115200"));
    eSerialFraming = edit(QStringLiteral("8N1"), QStringLiteral("Serial: data bits 5-8, parity N, E or O, stop bits "
                                                                "1 or 2."));
    eSerialFraming->setText(QStringLiteral("8N1"));
    cbSerialFlow = new QComboBox(FClient);
    cbSerialFlow->addItems({QStringLiteral("none"), QStringLiteral("rtscts"), QStringLiteral("xonxoff")});
    cbSerialFlow->setToolTip(QStringLiteral("Serial: flow control."));
    eSerialOnOpen = edit(QStringLiteral("On open"), QStringLiteral("Serial: a file whose bytes (the receiver's "
                                                                   "commands) are written to the port after each "
                                                                   "open; nothing else is ever sent."));
    const std::pair<QLineEdit*, QString> checked[] = {{eSerialBaud, QStringLiteral("SerialBaud")},
                                                      {eSerialFraming, QStringLiteral("SerialFraming")}};
    for (const auto& [e, key] : checked) {
        FAcceptedText[e] = e->text();
        // Text the program sets (a site loaded, the command line) was checked where it came from.
        connect(e, &QLineEdit::textChanged, this, [this, e = e](const QString& text) {
            // setText leaves the modified flag off and typing turns it on, so half-typed text,
            // such as "96" on the way to "9600", is not recorded here as accepted.
            if (!e->isModified())
                FAcceptedText[e] = text;
        });
        // The lambda copies the pointer and the key, since the array they come from is gone once
        // this method returns.
        connect(e, &QLineEdit::editingFinished, this,
                [this, e = e, key = key] { Guarded([&] { ContentEditFinished(e, key); }); });
    }
}

QList<QWidget*> TfVantrel::SerialFields() const {
    return {eSerialDevice, eSerialBaud, eSerialFraming, cbSerialFlow, eSerialOnOpen};
}

// Lays the fields out in pixels from left and returns where the next control may begin. With left
// 10 and right 634 the span is 600 and the rest 423, split into 232 and 190, so the result is 609.
int TfVantrel::PlaceSerialFields(int left, int right) {
    // The device and the file take what the fixed fields leave, each shrinking with the window.
    const int baudWidth = 56, framingWidth = 36, flowWidth = 70;
    const int span = qMax(0, right - left - 24);
    // Up to a width of 201 there is nothing to share out: device and file get width 0 while the
    // fixed fields keep theirs, so the returned x can lie past right.
    const int rest = qMax(0, span - baudWidth - framingWidth - flowWidth - 5 * 3);
    // In the order of SerialFields, since the loop pairs the two by index.
    const int widths[] = {rest * 55 / 100, baudWidth, framingWidth, flowWidth, rest * 45 / 100};
    const QList<QWidget*> fields = SerialFields();
    int x = left;
    for (int i = 0; i < 5; ++i) {
        fields[i]->setGeometry(x, 64, widths[i], 21);
        x += widths[i] + 3;
    }
    return x;
}
