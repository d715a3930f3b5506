// The identity card's input rules and the checks a click makes before it touches the network.
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "FormFixture.h"
#include "UiTestSupport.h"
#include "net/SensorIdentity.h"
#include "ui/AboutForm.h"
#include "ui/ViewController.h"

namespace {

using Form = FormFixture;

}  // namespace

// Every test makes its own WorkDir and Form. The Form clears the translation table and the current
// language before it builds a shown window, so no test inherits language state from an earlier
// one.
class IdentityPageTest : public QObject {
    Q_OBJECT
  private slots:
    // Input as the technician makes it: typed keys (with their key-up), or Ctrl+V of the clipboard.
    void inputRules_data() {
        // field picks the name input or the F-address input, each with its Set button. typed goes
        // in as key clicks and pasted goes in through the clipboard and Ctrl+V. text and
        // setEnabled are what the input and the button must show afterwards.
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("setEnabled");
        // Worked example: from "Ab-1 _x" the capital A, the space and the underscore are dropped,
        // which leaves "b-1x", and a non-empty name turns Set on.
        QTest::newRow("name keeps a-z, 0-9 and -") << "name"
                                                   << "Ab-1 _x"
                                                   << ""
                                                   << "b-1x" << true;
        // Upper-case letters are dropped, not turned into lower case.
        QTest::newRow("name pasted") << "name"
                                     << ""
                                     << "My Sensor-01"
                                     << "yensor-01" << true;
        // When every pasted character is dropped, the field stays empty and Set stays off.
        QTest::newRow("name pasted with nothing valid") << "name"
                                                        << ""
                                                        << "ÄÖ Ü_"
                                                        << "" << false;
        // A lone 0 is below the range 1 to 65534, so the field is emptied rather than keeping it,
        // and Set stays off.
        QTest::newRow("F-address 0 empties the field") << "faddress"
                                                       << "0"
                                                       << ""
                                                       << "" << false;
        QTest::newRow("F-address 00 empties the field") << "faddress"
                                                        << "00"
                                                        << ""
                                                        << "" << false;
        // 70000 fits the five characters the field allows but is above 65534, so the field is set
        // to 65534 and Set turns on.
        QTest::newRow("F-address above the range") << "faddress"
                                                   << "70000"
                                                   << ""
                                                   << "65534" << true;
        // Typed key by key, the first 0 empties the field at its key-up; pasted, 007 stays as it is.
        QTest::newRow("F-address 007 typed") << "faddress"
                                             << "007"
                                             << ""
                                             << "7" << true;
        QTest::newRow("F-address 007 pasted") << "faddress"
                                              << ""
                                              << "007"
                                              << "007" << true;
        // a and b never reach the field; only the 1 is entered, and Set turns on.
        QTest::newRow("F-address letters are not typed") << "faddress"
                                                         << "a1b"
                                                         << ""
                                                         << "1" << true;
    }
    void inputRules() {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, pasted);
        QFETCH(QString, text);
        QFETCH(bool, setEnabled);
        WorkDir dir;
        Form form;
        QLineEdit* input = field == "name" ? form->DeviceNameInput : form->FAddressInput;
        QPushButton* set = field == "name" ? form->ChangeDeviceNameBtn : form->ChangeFAddressBtn;
        input->setFocus();
        if (!typed.isEmpty()) QTest::keyClicks(input, typed);
        if (!pasted.isEmpty()) {
            // The whole text arrives with a single Ctrl+V, so the rules run at key-up see 007 as
            // one value, 7, which is not zero. Typed, each 0 is seen alone and emptied.
            QApplication::clipboard()->setText(pasted);
            QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
        }
        QCOMPARE(input->text(), text);
        QCOMPARE(set->isEnabled(), setEnabled);
    }

    void zeroTurnsAnEnabledFAddressButtonOff() {
        WorkDir dir;
        Form form;
        QTest::keyClicks(form->FAddressInput, "12");
        QVERIFY(form->ChangeFAddressBtn->isEnabled());
        // The field is emptied first so that the typed 0 is its whole content. The checks then
        // show that the 0 is removed and turns off the button that "12" had turned on.
        form->FAddressInput->clear();
        QTest::keyClicks(form->FAddressInput, "0");
        QCOMPARE(form->FAddressInput->text(), QString());
        QVERIFY(!form->ChangeFAddressBtn->isEnabled());
    }

    // Set follows the name both ways: two backspaces empty it and turn Set off, and one typed
    // letter turns it on again.
    void backspaceToEmptyTurnsTheNameButtonOff() {
        WorkDir dir;
        Form form;
        QTest::keyClicks(form->DeviceNameInput, "ab");
        QVERIFY(form->ChangeDeviceNameBtn->isEnabled());
        QTest::keyClick(form->DeviceNameInput, Qt::Key_Backspace);
        QTest::keyClick(form->DeviceNameInput, Qt::Key_Backspace);
        QCOMPARE(form->DeviceNameInput->text(), QString());
        QVERIFY(!form->ChangeDeviceNameBtn->isEnabled());
        QTest::keyClicks(form->DeviceNameInput, "c");
        QVERIFY(form->ChangeDeviceNameBtn->isEnabled());
    }

    // Text that is no number can only be pasted; the key-up conversion then fails with its message.
    void pastedFAddressThatIsNoNumberShowsTheConversionError() {
        WorkDir dir;
        Form form;
        // setText bypasses the key filter; that is how non-digits such as "12ab" get into this
        // field.
        form->FAddressInput->setText(QStringLiteral("12ab"));
        // A Shift key click types nothing but still gives a key-up, which runs the conversion on
        // the text set above. nextModalText returns the box's text and closes the box.
        const QString shown = nextModalText([&] { QTest::keyClick(form->FAddressInput, Qt::Key_Shift); });
        QVERIFY2(shown.contains(QStringLiteral("'12ab' is not a valid integer value")), qPrintable(shown));
    }

    // A click checks the range before it probes: these never reach the network (no device is chosen).
    void fAddressOutOfRangeAtTheClick_data() {
        QTest::addColumn<QString>("text");
        // x7 does not start with a digit, the blank has no digit, 0 and -5 are below 1, and 65535
        // is one above 65534.
        QTest::newRow("not beginning with a number") << "x7";
        QTest::newRow("blank") << " ";
        QTest::newRow("zero") << "0";
        QTest::newRow("negative") << "-5";
        QTest::newRow("above the range") << "65535";
    }
    void fAddressOutOfRangeAtTheClick() {
        QFETCH(QString, text);
        WorkDir dir;
        Form form;
        form->FAddressInput->setText(text);
        // The button is enabled by hand so the click reaches its handler whatever state the text
        // left it in.
        form->ChangeFAddressBtn->setEnabled(true);
        const QString shown =
            nextModalText([&] { QTest::mouseClick(form->ChangeFAddressBtn, Qt::LeftButton); });
        QCOMPARE(shown, QStringLiteral("Out of range."));
        QCOMPARE(form->FAddressInput->text(), text);
    }

    void messagesAreTranslated() {
        WorkDir dir;
        Form form;
        // The global translations table maps the English message to the text the box shows.
        translations["Out of range."] = "Außerhalb des Bereichs.";
        form->FAddressInput->setText(QStringLiteral("0"));
        form->ChangeFAddressBtn->setEnabled(true);
        const QString shown =
            nextModalText([&] { QTest::mouseClick(form->ChangeFAddressBtn, Qt::LeftButton); });
        // The entry is removed before the comparison, which may end the test, so it cannot reach
        // later tests in this process.
        translations.clear();
        QCOMPARE(shown, QStringLiteral("Außerhalb des Bereichs."));
    }

    // Texts from the sensor are shown as they are: markup in a device name is not rendered.
    void sensorTextsArePlain() {
        WorkDir dir;
        Form form;
        // sensorInfo is the global that ShowSensorInfo reads. The name carries tags and an image
        // link that must appear as literal text.
        sensorInfo.deviceName = "<b>x</b><img src=\"http://10.0.0.1/\">";
        sensorInfo.uid = "<i>0x1</i>";
        form->ShowSensorInfo();
        // PlainText stops the labels from interpreting the tags. The UID sits in a line edit,
        // whose text is compared as it is.
        QCOMPARE(form->CurrentNodeIdLabel->textFormat(), Qt::PlainText);
        QCOMPARE(form->CurrentNodeIdLabel->text(), QString::fromStdString(sensorInfo.deviceName));
        QCOMPARE(form->CurrentFAddressLabel->textFormat(), Qt::PlainText);
        QCOMPARE(form->UIDInput->text(), QStringLiteral("<i>0x1</i>"));
        // The global is reset so later tests in this process start with an empty SensorInfo.
        sensorInfo = SensorInfo();
    }
};

STELVANE_UI_TEST_MAIN(IdentityPageTest)
#include "IdentityPageTest.moc"
