// The window's group of the content settings: the inspection switch and what it is judged by.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <tuple>
#include <utility>

#include "TStation.h"
#include "VantrelApplication.h"
#include "fVantrel.h"
#include "uOptionTable.h"

// Builds the group of content settings, vets what the user types there and hands the values on as
// one options record. Each edit has a last accepted text in FAcceptedText: text set by the program
// enters it at once, typed text only after its option's check passes, and refused text is replaced
// by it. Qt's modified flag on the edit tells the two apart, so code here must keep that flag
// right.
void TfVantrel::CreateContentGroup() {
    // Below the buttons of the left column, clear of the log beside it.
    gbContent = new QGroupBox(QStringLiteral("Content"), FClient);
    gbContent->setGeometry(4, 230, 128, 170);
    cbContent = new QCheckBox(QStringLiteral("Inspect content"), gbContent);
    cbContent->setGeometry(6, 20, 118, 17);
    cbContent->setToolTip(QStringLiteral("Read the stream's RTCM 3, UBX and NMEA frames for each hour's record and "
                                         "the status; never changes a byte."));
    cbContent->setChecked(true);
    // Each call of field takes 41 pixels: labels land at 42, 83 and 124, and the last edit ends at
    // 124 + 16 + 21 = 161, inside the group's height of 170. A fourth field needs a taller group.
    int y = 42;
    auto field = [&](const QString& caption, const QString& hint) {
        auto* label = new QLabel(caption, gbContent);
        label->setGeometry(6, y, 118, 15);
        auto* edit = new QLineEdit(gbContent);
        edit->setGeometry(6, y + 16, 116, 21);
        edit->setToolTip(hint);
        label->setBuddy(edit);
        y += 41;
        return std::make_pair(label, edit);
    };
    std::tie(lCorruptedAfter, eCorruptedAfter) =
        field(QStringLiteral("Corrupted after (s)"),
              QStringLiteral("Seconds of data without one valid frame before the stream counts as corrupted; 0 for "
                             "never."));
    std::tie(lArpTolerance, eArpTolerance) =
        field(QStringLiteral("ARP tolerance (m)"),
              QStringLiteral("Metres the antenna position the station sends may move before it counts as changed."));
    std::tie(lExpectTypes, eExpectTypes) =
        field(QStringLiteral("Expected types"),
              QStringLiteral("Message types the stream should carry, comma separated: RTCM 3 numbers (1005), UBX "
                             "class-id in hex (02-15), NMEA sentences (GNGGA)."));
    eExpectTypes->setPlaceholderText(QStringLiteral("1005,1077,1087"));

    // Connected after the initial setChecked(true) and after the fields exist, so building the
    // group does not run this handler.
    connect(cbContent, &QCheckBox::toggled, this, [this](bool on) {
        for (QWidget* w : {static_cast<QWidget*>(lCorruptedAfter), static_cast<QWidget*>(eCorruptedAfter),
                           static_cast<QWidget*>(lArpTolerance), static_cast<QWidget*>(eArpTolerance),
                           static_cast<QWidget*>(lExpectTypes), static_cast<QWidget*>(eExpectTypes)})
            w->setEnabled(on);
        // The box can be toggled before the station has been created.
        if (FStation)
            FStation->ApplyContentSetting(StationInputs());
    });
    const std::pair<QLineEdit*, QString> checked[] = {{eCorruptedAfter, QStringLiteral("CorruptedAfter")},
                                                      {eArpTolerance, QStringLiteral("ArpTolerance")},
                                                      {eExpectTypes, QStringLiteral("ExpectTypes")}};
    for (const auto& [edit, key] : checked) {
        // Text the program sets (a site loaded, the command line) was checked where it came from.
        connect(edit, &QLineEdit::textChanged, this, [this, edit = edit](const QString& text) {
            // setText clears the modified flag before textChanged is emitted, while typing sets
            // it, so half-typed text never becomes the fallback.
            if (!edit->isModified())
                FAcceptedText[edit] = text;
        });
        // The init captures copy the structured bindings, which a C++17 lambda cannot capture by
        // name.
        connect(edit, &QLineEdit::editingFinished, this,
                [this, edit = edit, key = key] { Guarded([&] { ContentEditFinished(edit, key); }); });
    }
}

void TfVantrel::ContentEditFinished(QLineEdit* edit, const QString& key) {
    // Return and a later loss of focus both emit editingFinished; the cleared flag makes the
    // second one do nothing.
    if (!edit->isModified())
        return;
    const TOptionRow* row = nullptr;
    for (const TOptionRow* r : SiteKeyRows())
        if (r->key == key)
            row = r;
    const QString typed = edit->text();
    // An empty result means accepted, also when the key has no row or the row no check. A
    // non-empty one therefore implies a row, which the log message relies on.
    const QString expected = row && row->check ? row->check(typed) : QString();
    if (expected.isEmpty()) {
        edit->setModified(false);
        // The textChanged handler skipped this text because it was typed, so it is recorded here.
        FAcceptedText[edit] = typed;
        return;
    }
    const QString earlier = FAcceptedText.value(edit);
    // This also clears the modified flag.
    edit->setText(earlier);
    Log(QStringLiteral("?Window refuses ") + row->name + QStringLiteral(" '") + typed + QStringLiteral("' (") +
        expected + QStringLiteral("); ") + key +
        (earlier.isEmpty() ? QStringLiteral(" stays unset")
                           : QStringLiteral(" stays '") + earlier + QLatin1Char('\'')));
}

// Values leave as unparsed text, and the three edits are read even when the switch is off, since
// disabling them keeps their text.
TContentOptions TfVantrel::ContentOptions() const {
    TContentOptions options;
    options.content = cbContent->isChecked() ? QStringLiteral("on") : QStringLiteral("off");
    options.corruptedAfter = eCorruptedAfter->text();
    options.arpTolerance = eArpTolerance->text();
    options.expectTypes = eExpectTypes->text();
    return options;
}
