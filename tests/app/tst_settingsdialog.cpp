// The Settings dialog: defaults, OK and Cancel, bounded steppers, validation texts.
#include "SettingsDialog.h"
#include "TYXView.h"

#include "platform/MessageBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace {

// The order here is the contract for the comparisons: checked method, checked size, then contrast,
// brightness, thread priority and M.C. percent. A group with no checked button adds nothing, so
// the list comes out shorter than six and the comparison fails without a separate check.
QStringList Shown(const CSettingsDialog& dialog)
{
    QStringList shown;
    for (QRadioButton* radio : dialog.m_pRadioMethod)
        if (radio->isChecked())
            shown << radio->text();
    for (QRadioButton* radio : dialog.m_pRadioSize)
        if (radio->isChecked())
            shown << radio->text();
    shown << dialog.m_pEditContrast->text() << dialog.m_pEditBrightness->text()
          << dialog.m_pEditThreadPriority->text() << dialog.m_pEditMCPercent->text();
    return shown;
}

// Compares six fields: both radio choices and the four numbers of the fixed grid. Format, target,
// quality, effort and the other adaptive fields are left out, so a difference there still counts
// as the same; the slots that change them compare the members directly.
bool SameSettings(const CompressionSettings& a, const CompressionSettings& b)
{
    return a.m_nMethod == b.m_nMethod && a.m_nSizeChoice == b.m_nSizeChoice &&
           a.m_nBrightnessBits == b.m_nBrightnessBits && a.m_nContrastBits == b.m_nContrastBits &&
           a.m_nThreadPriority == b.m_nThreadPriority && a.m_nMCPercent == b.m_nMCPercent;
}

}  // namespace

// Qt Test runs the private slots one by one and feeds a slot the rows of its namesake ending in
// _data. Dialogs are local to their slot, so settings don't carry over between runs. The message
// sink is shared beyond the slot, which is why the slots that replace it also put the old one
// back. Most slots call OnInitDialog directly, which fills the controls without opening a window.
class TestSettingsDialog : public QObject {
    Q_OBJECT

private slots:
    void firstOpeningShowsTheDefaults()
    {
        CSettingsDialog dialog;
        QCOMPARE(dialog.windowTitle(), QString("Settings"));
        // Compared before OnInitDialog, so the defaults must come from construction and not from
        // filling the controls. The braces put brightness (7) before contrast (5), while Shown
        // lists contrast first, hence "5", "7" below.
        QVERIFY(SameSettings(dialog.m_settings, CompressionSettings{0, 0, 7, 5, 7, 10}));
        dialog.OnInitDialog();
        QCOMPARE(Shown(dialog),
                 (QStringList{"Full compression", "Original size", "5", "7", "7", "10"}));
        QVERIFY(dialog.m_pOK->isDefault());
    }

    // The lower end in these rows is also the field's default. The slot relies on that: its first
    // click down is made from the freshly filled dialog and must already be at the end. A new row
    // whose default lies above its lower end would fail there.
    void steppersStopAtTheirEnds_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("lower");
        QTest::addColumn<int>("upper");
        QTest::newRow("contrast") << 0 << 5 << 6;
        QTest::newRow("brightness") << 1 << 7 << 8;
        QTest::newRow("thread priority") << 2 << 7 << 8;
        QTest::newRow("M.C. percent") << 3 << 10 << 100;
    }

    void steppersStopAtTheirEnds()
    {
        QFETCH(int, which);
        QFETCH(int, lower);
        QFETCH(int, upper);
        CSettingsDialog dialog;
        dialog.OnInitDialog();
        // Indexed by the "which" column, so this order and the numbers in the data rows have to
        // change together.
        CSpinButtonCtrl* spins[4] = {&dialog.m_spinContrast, &dialog.m_spinBrightness,
                                     &dialog.m_spinThreadPriority, &dialog.m_spinMCPercent};
        CSpinButtonCtrl* spin = spins[which];
        // The buddy is the edit that the stepper writes its number to. It is checked first because
        // the following lines dereference it.
        QLineEdit* edit = spin->GetBuddy();
        QVERIFY(edit);

        // Down at the lower end stays there (no wrap to the top).
        spin->DownButton()->click();
        QCOMPARE(edit->text(), QString::number(lower));
        QTest::keyClick(edit, Qt::Key_Down);
        QCOMPARE(edit->text(), QString::number(lower));
        // Up one step at a time, by mouse and by key, and no further than the upper end.
        spin->UpButton()->click();
        QCOMPARE(edit->text(), QString::number(lower + 1));
        // The click above has already gone one step up, so this makes four key presses more than
        // needed. For M.C. percent the value is 11, 89 presses reach 100, and the loop makes 93;
        // for contrast the value is already 6 and the four presses must change nothing.
        for (int i = 0; i < upper - lower + 3; ++i)
            QTest::keyClick(edit, Qt::Key_Up);
        QCOMPARE(edit->text(), QString::number(upper));
        // The button is tried at the upper end as well, since the loop reached it by key.
        spin->UpButton()->click();
        QCOMPARE(edit->text(), QString::number(upper));
        // The stepper's own position must agree with the text, not just the text with the limit.
        QCOMPARE(spin->GetPos(), upper);
    }

    void okStoresAndCancelDoesNot()
    {
        CSettingsDialog dialog;
        dialog.OnInitDialog();
        // Both radio groups and two of the numbers are moved off their defaults, so a Cancel that
        // stored something would show in the comparison.
        dialog.m_spinContrast.StepUp();
        dialog.m_spinMCPercent.SetPos(40);
        dialog.m_pRadioMethod[2]->setChecked(true);
        dialog.m_pRadioSize[1]->setChecked(true);
        dialog.reject();  // Cancel
        QVERIFY(SameSettings(dialog.m_settings, CompressionSettings{}));
        // The same dialog object is filled again. The changed controls still exist after Cancel,
        // so this shows that OnInitDialog overwrites them from m_settings.
        dialog.OnInitDialog();
        QCOMPARE(Shown(dialog),
                 (QStringList{"Full compression", "Original size", "5", "7", "7", "10"}));

        // This time the six fields compared by SameSettings all leave their defaults, so one that
        // OK failed to store would be noticed.
        dialog.m_spinContrast.StepUp();
        dialog.m_spinBrightness.StepUp();
        dialog.m_spinThreadPriority.StepUp();
        dialog.m_spinMCPercent.SetPos(40);
        dialog.m_pRadioMethod[2]->setChecked(true);
        dialog.m_pRadioSize[2]->setChecked(true);
        dialog.accept();  // OK
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // In member order: method 2, size 2, brightness 7+1=8, contrast 5+1=6, thread priority
        // 7+1=8, M.C. percent 40.
        QVERIFY(SameSettings(dialog.m_settings, CompressionSettings{2, 2, 8, 6, 8, 40}));
        dialog.OnInitDialog();
        QCOMPARE(Shown(dialog), (QStringList{"M.C.", "Half original size", "6", "8", "8", "40"}));
    }

    // The whole modal round: open, change, OK; open again, change, Cancel.
    void modalRoundTrip()
    {
        CSettingsDialog dialog;
        // Has to be queued before DoModal, which blocks until the dialog closes. The zero timer
        // fires once the dialog's event loop runs, by which time the controls are filled:
        // OnInitDialog isn't called here, yet the step up starts from the default 10 and gives 11.
        QTimer::singleShot(0, [&] {
            dialog.m_pRadioMethod[1]->setChecked(true);
            dialog.m_spinMCPercent.StepUp();
            QTest::mouseClick(dialog.m_pOK, Qt::LeftButton);
        });
        QCOMPARE(dialog.DoModal(), int(QDialog::Accepted));
        QVERIFY(SameSettings(dialog.m_settings, CompressionSettings{1, 0, 7, 5, 7, 11}));

        // Filled inside the callback and compared after DoModal returns. A failed QCOMPARE in the
        // lambda would leave just the lambda, before the click on Cancel, and the modal loop would
        // go on waiting.
        QStringList reopened;
        QWidget* focus = nullptr;
        QTimer::singleShot(0, [&] {
            reopened = Shown(dialog);
            focus = QApplication::focusWidget();
            dialog.m_spinMCPercent.SetPos(90);
            QTest::mouseClick(dialog.m_pCancel, Qt::LeftButton);
        });
        QCOMPARE(dialog.DoModal(), int(QDialog::Rejected));
        QCOMPARE(reopened, (QStringList{"Fast compression", "Original size", "5", "7", "7", "11"}));
        // On opening, the focus is on OK and not on the first radio button or edit.
        QCOMPARE(focus, static_cast<QWidget*>(dialog.m_pOK));
        // The 90 set before Cancel is dropped, and the 11 from the first round stays.
        QCOMPARE(dialog.m_settings.m_nMCPercent, 11);
    }

    // Two kinds of refusal are covered: text that isn't a whole number, and a number outside the
    // field's range, whose message names both ends.
    void validationTexts_data()
    {
        QTest::addColumn<int>("which");  // 0 contrast, 1 brightness, 2 thread priority, 3 M.C.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        const QString notInt = "Please enter an integer.";
        QTest::newRow("contrast not a number") << 0 << "five" << notInt;
        QTest::newRow("contrast too big") << 0 << "7"
                                          << "Please enter an integer between 5 and 6.";
        QTest::newRow("brightness too small") << 1 << "6"
                                              << "Please enter an integer between 7 and 8.";
        QTest::newRow("priority too small") << 2 << "0"
                                            << "Please enter an integer between 7 and 8.";
        QTest::newRow("percent too big") << 3 << "101"
                                         << "Please enter an integer between 10 and 100.";
        QTest::newRow("percent empty") << 3 << "" << notInt;
        // The leading 50 would be in range, so this row shows that the whole text has to be a
        // number and not just its start.
        QTest::newRow("percent trailing junk") << 3 << "50%" << notInt;
    }

    // A failed OK shows the text, keeps the dialog open with the focus on the edit, keeps the
    // fields stored before the failing one and never stores the bad value itself.
    void validationTexts()
    {
        QFETCH(int, which);
        QFETCH(QString, text);
        QFETCH(QString, message);
        QStringList shown;
        // The sink receives the message text so that the slot can compare it. It holds a reference
        // to the local list, so it must not stay installed after the slot ends.
        const MessageSink previous =
            SetMessageSink([&](const std::string& t) { shown << QString::fromStdString(t); });

        CSettingsDialog dialog;
        dialog.OnInitDialog();
        dialog.show();
        // The focus check further down needs an active window; without one the application has no
        // focus widget to report.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QLineEdit* edits[4] = {dialog.m_pEditContrast, dialog.m_pEditBrightness,
                               dialog.m_pEditThreadPriority, dialog.m_pEditMCPercent};
        // A method other than the default, so that its storing before the failed edit can be seen.
        dialog.m_pRadioMethod[1]->setChecked(true);
        // setText passes text that typing would not let through, such as "five", so the check made
        // by OK is what gets exercised.
        edits[which]->setText(text);
        dialog.accept();
        // Put back before the comparisons, because a failed one leaves the slot at once.
        SetMessageSink(previous);

        // Comparing the whole list also demands that exactly one message was shown.
        QCOMPARE(shown, QStringList{message});
        QVERIFY(dialog.isVisible());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(edits[which]));
        QCOMPARE(dialog.m_settings.m_nMethod, 1);  // stored before the edits
        const CompressionSettings defaults;
        QCOMPARE(dialog.m_settings.m_nContrastBits, defaults.m_nContrastBits);
        QCOMPARE(dialog.m_settings.m_nBrightnessBits, defaults.m_nBrightnessBits);
        QCOMPARE(dialog.m_settings.m_nThreadPriority, defaults.m_nThreadPriority);
        QCOMPARE(dialog.m_settings.m_nMCPercent, defaults.m_nMCPercent);
        // The refused OK left the dialog open, so it is closed here.
        dialog.reject();
    }

    // The code format sits below the fixed grid's settings: the fixed grid by default, the
    // adaptive code's target and value usable only while it is chosen.
    void codeFormatChoice()
    {
        CSettingsDialog dialog;
        dialog.OnInitDialog();
        QVERIFY(dialog.m_pRadioFormat[0]->isChecked());
        QVERIFY(dialog.m_pRadioTarget[0]->isChecked());
        // The adaptive fields are filled with their values even while they are disabled.
        QCOMPARE(dialog.m_pEditQuality->text(), QString("75"));
        QCOMPARE(dialog.m_pEditBitsPerPixel->text(), QString("1"));
        QCOMPARE(dialog.m_pRadioSize[3]->text(), QString("Four times original size"));
        // The casts give the braced list one element type; with radio button and edit pointers
        // mixed, the loop could not deduce it.
        for (QWidget* control : {static_cast<QWidget*>(dialog.m_pRadioTarget[1]),
                                 static_cast<QWidget*>(dialog.m_pEditQuality),
                                 static_cast<QWidget*>(dialog.m_pEditBitsPerPixel)})
            QVERIFY(!control->isEnabled());

        dialog.m_pRadioFormat[1]->setChecked(true);
        // The bits-per-pixel edit becomes usable through the format alone, although the target is
        // still the first one, quality.
        QVERIFY(dialog.m_pEditBitsPerPixel->isEnabled());
        // From 75, thirty steps would give 105; the stepper stops at 100.
        for (int i = 0; i < 30; ++i)
            dialog.m_spinQuality.StepUp();
        QCOMPARE(dialog.m_pEditQuality->text(), QString("100"));
        dialog.m_pRadioSize[3]->setChecked(true);
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.m_settings.m_nFormat, 1);
        QCOMPARE(dialog.m_settings.m_nTarget, 0);
        QCOMPARE(dialog.m_settings.m_nQuality, 100);
        QCOMPARE(dialog.m_settings.m_nSizeChoice, 3);

        dialog.OnInitDialog();
        QVERIFY(dialog.m_pRadioFormat[1]->isChecked());
        QVERIFY(dialog.m_pRadioSize[3]->isChecked());
        dialog.m_pRadioTarget[1]->setChecked(true);
        // The blanks around the number are accepted and don't reach the stored value.
        dialog.m_pEditBitsPerPixel->setText(" 0.35 ");
        dialog.accept();
        QCOMPARE(dialog.m_settings.m_nTarget, 1);
        QCOMPARE(dialog.m_settings.m_dBitsPerPixel, 0.35);

        // Back to the fixed grid: the adaptive value is neither checked nor stored.
        dialog.OnInitDialog();
        dialog.m_pRadioFormat[0]->setChecked(true);
        // With the adaptive code chosen this text would be refused. Here OK succeeds and the
        // earlier 0.35 survives.
        dialog.m_pEditBitsPerPixel->setText("many");
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.m_settings.m_nFormat, 0);
        QCOMPARE(dialog.m_settings.m_dBitsPerPixel, 0.35);
    }

    // The adaptive code's effort: 5 at first, 1..9 through its stepper, usable only with the
    // adaptive code; what OK stores is shown at the next opening and goes into the request.
    void effortOfTheAdaptiveCode()
    {
        CSettingsDialog dialog;
        dialog.OnInitDialog();
        QCOMPARE(dialog.m_pEditEffort->text(), QString("5"));
        QVERIFY(dialog.m_pLabelEffort->toolTip().contains("more time"));
        // The stepper is a widget in its own right, so label, edit and stepper must be switched
        // together.
        const QWidget* controls[] = {dialog.m_pLabelEffort, dialog.m_pEditEffort,
                                     &dialog.m_spinEffort};
        for (const QWidget* control : controls)
            QVERIFY(!control->isEnabled());
        dialog.m_pRadioFormat[1]->setChecked(true);
        for (const QWidget* control : controls)
            QVERIFY(control->isEnabled());
        // Six steps down from 5 would pass 1, and ten up from there would pass 9; both loops
        // overshoot on purpose to show the stop.
        for (int i = 0; i < 6; ++i)
            dialog.m_spinEffort.StepDown();
        QCOMPARE(dialog.m_pEditEffort->text(), QString("1"));
        for (int i = 0; i < 10; ++i)
            dialog.m_spinEffort.StepUp();
        QCOMPARE(dialog.m_pEditEffort->text(), QString("9"));
        // Leaves 8, which is neither the default nor an end, so a stored 8 can have come just from
        // this step.
        dialog.m_spinEffort.StepDown();
        dialog.accept();
        QCOMPARE(dialog.m_settings.m_nEffort, 8);
        QCOMPARE(RequestOfSettings(dialog.m_settings).effort, 8);

        // Opened again: the stored effort; a change that is cancelled is not kept.
        QString reopened;
        // The text is read before SetPos changes it, so it shows what the opening dialog took from
        // the settings.
        QTimer::singleShot(0, [&] {
            reopened = dialog.m_pEditEffort->text();
            dialog.m_spinEffort.SetPos(2);
            QTest::mouseClick(dialog.m_pCancel, Qt::LeftButton);
        });
        QCOMPARE(dialog.DoModal(), int(QDialog::Rejected));
        QCOMPARE(reopened, QString("8"));
        QCOMPARE(dialog.m_settings.m_nEffort, 8);

        // The fixed grid's request takes no effort; the adaptive one is kept for later.
        dialog.OnInitDialog();
        dialog.m_pRadioFormat[0]->setChecked(true);
        dialog.accept();
        // The request carries 0 for the fixed grid while m_settings keeps 8, so switching the
        // format back later brings the effort back.
        QCOMPARE(RequestOfSettings(dialog.m_settings).effort, 0);
        QCOMPARE(dialog.m_settings.m_nEffort, 8);
    }

    // The target column is the index of the target radio button and also selects the edit: 1 for
    // bits per pixel, 0 for quality. Quality is a whole number and therefore gets the integer
    // message.
    void adaptiveValidation_data()
    {
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        const QString range = "Please enter a number between 0.05 and 8.";
        QTest::newRow("not a number") << 1 << "fast"
                                      << "Please enter a number.";
        QTest::newRow("empty") << 1 << ""
                               << "Please enter a number.";
        // Number parsers commonly accept this word as infinity, so it needs its own refusal, and
        // as not being a number rather than as too big.
        QTest::newRow("not finite") << 1 << "inf"
                                    << "Please enter a number.";
        QTest::newRow("too small") << 1 << "0.01" << range;
        QTest::newRow("too big") << 1 << "8.5" << range;
        // The decimal separator is the point; a comma doesn't count as one.
        QTest::newRow("comma") << 1 << "0,5"
                               << "Please enter a number.";
        QTest::newRow("quality too big") << 0 << "101"
                                         << "Please enter an integer between 0 and 100.";
    }

    // A bad adaptive value keeps the dialog open on its edit, after the fixed grid's fields
    // have been stored as before, and stores neither the value nor the format.
    void adaptiveValidation()
    {
        QFETCH(int, target);
        QFETCH(QString, text);
        QFETCH(QString, message);
        QStringList shown;
        const MessageSink previous =
            SetMessageSink([&](const std::string& t) { shown << QString::fromStdString(t); });
        CSettingsDialog dialog;
        dialog.OnInitDialog();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // Chosen before the text is set, because a disabled edit could not take the focus that is
        // checked later.
        dialog.m_pRadioFormat[1]->setChecked(true);
        dialog.m_pRadioTarget[target]->setChecked(true);
        QLineEdit* edit = target == 1 ? dialog.m_pEditBitsPerPixel : dialog.m_pEditQuality;
        edit->setText(text);
        // A valid change from 5 to 6 in a fixed grid field. Its arrival in m_settings shows that
        // those fields are stored before the adaptive ones are checked, even with the adaptive
        // code chosen.
        dialog.m_spinContrast.StepUp();
        dialog.accept();
        SetMessageSink(previous);

        QCOMPARE(shown, QStringList{message});
        QVERIFY(dialog.isVisible());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(edit));
        QCOMPARE(dialog.m_settings.m_nContrastBits, 6);
        // The adaptive radio button is checked, yet the stored format is still the fixed grid, so
        // a refused OK doesn't switch the format.
        QCOMPARE(dialog.m_settings.m_nFormat, 0);
        QCOMPARE(dialog.m_settings.m_dBitsPerPixel, 1.0);
        QCOMPARE(dialog.m_settings.m_nQuality, 75);
        dialog.reject();
    }

    // Digits are typed into every number field (other keys are not taken), the arrows go on
    // from a typed number, and OK checks it against the field's range.
    void typedNumbers_data()
    {
        QTest::addColumn<int>("which");  // contrast, brightness, priority, M.C., quality, effort
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("message");  // empty: accepted
        QTest::newRow("contrast") << 0 << "6"
                                  << "6"
                                  << "";
        QTest::newRow("contrast out of range") << 0 << "9"
                                               << "9"
                                               << "Please enter an integer between 5 and 6.";
        QTest::newRow("M.C. percent, letters dropped") << 3 << "4x2"
                                                       << "42"
                                                       << "";
        // Range isn't enforced while typing: a 5 may be the start of 50, so it stays in the field
        // and is refused at OK.
        QTest::newRow("M.C. percent too small") << 3 << "5"
                                                << "5"
                                                << "Please enter an integer between 10 and 100.";
        QTest::newRow("quality") << 4 << "33"
                                 << "33"
                                 << "";
        QTest::newRow("effort") << 5 << "2"
                                << "2"
                                << "";
        QTest::newRow("effort empty") << 5 << ""
                                      << ""
                                      << "Please enter an integer.";
    }

    void typedNumbers()
    {
        QFETCH(int, which);
        QFETCH(QString, keys);
        QFETCH(QString, shown);
        QFETCH(QString, message);
        QStringList messages;
        const MessageSink previous =
            SetMessageSink([&](const std::string& t) { messages << QString::fromStdString(t); });
        CSettingsDialog dialog;
        dialog.OnInitDialog();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // Quality and effort, indices 4 and 5, belong to the adaptive code. The matching format is
        // chosen first because a disabled edit takes no keys.
        const bool adaptive = which >= 4;
        dialog.m_pRadioFormat[adaptive ? 1 : 0]->setChecked(true);
        QLineEdit* edits[] = {dialog.m_pEditContrast,       dialog.m_pEditBrightness,
                              dialog.m_pEditThreadPriority, dialog.m_pEditMCPercent,
                              dialog.m_pEditQuality,        dialog.m_pEditEffort};
        QLineEdit* edit = edits[which];
        QVERIFY(!edit->isReadOnly());
        edit->setFocus();
        // Selecting and deleting clears the default, so the keys don't get appended to it.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        // Real key events go through the edit's input filter, which setText would bypass. That is
        // how "4x2" ends up as "42".
        QTest::keyClicks(edit, keys);
        QCOMPARE(edit->text(), shown);
        dialog.accept();
        SetMessageSink(previous);
        if (!message.isEmpty()) {
            QCOMPARE(messages, QStringList{message});
            QVERIFY(dialog.isVisible());
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(edit));
            dialog.reject();
            return;
        }
        QVERIFY(messages.isEmpty());
        const CompressionSettings& s = dialog.m_settings;
        // Same order as the edits array, so one index picks both the field typed into and the
        // member it is stored in.
        const int stored[] = {s.m_nContrastBits, s.m_nBrightnessBits, s.m_nThreadPriority,
                              s.m_nMCPercent,    s.m_nQuality,        s.m_nEffort};
        QCOMPARE(stored[which], shown.toInt());
    }

    void arrowsGoOnFromATypedNumber()
    {
        CSettingsDialog dialog;
        dialog.OnInitDialog();
        dialog.m_pRadioFormat[1]->setChecked(true);
        dialog.m_pEditQuality->setText(QStringLiteral("40"));
        // Stepping starts from the text in the edit. Had it gone on from the stepper's earlier
        // position, 75, the result would be 76 and not 41.
        dialog.m_spinQuality.StepUp();
        QCOMPARE(dialog.m_pEditQuality->text(), QStringLiteral("41"));
        dialog.m_pEditQuality->setText(QStringLiteral("400"));  // beyond: from the end
        // 400 is first brought back to the upper end, 100, and the step down then gives 99.
        dialog.m_spinQuality.StepDown();
        QCOMPARE(dialog.m_pEditQuality->text(), QStringLiteral("99"));
    }

    // The adaptive code's settings of the command-line tool: a PSNR target, the chroma layout
    // and grey; each format's fields are off while the other is chosen.
    void adaptiveSettingsOfTheTool()
    {
        CSettingsDialog dialog;
        dialog.OnInitDialog();
        // Two samples of fields that must swap their enabled state as the format changes. Thread
        // priority is in neither, because it stays usable with both.
        const QWidget* fixedFields[] = {dialog.m_pEditContrast, dialog.m_pEditBrightness,
                                        dialog.m_pRadioMethod[0], dialog.m_pEditMCPercent,
                                        &dialog.m_spinMCPercent};
        const QWidget* adaptiveFields[] = {dialog.m_pRadioTarget[2], dialog.m_pEditPsnr,
                                           dialog.m_pComboChroma, dialog.m_pCheckGrey};
        for (const QWidget* w : fixedFields)
            QVERIFY(w->isEnabled());
        for (const QWidget* w : adaptiveFields)
            QVERIFY(!w->isEnabled());
        QVERIFY(dialog.m_pEditThreadPriority->isEnabled());  // both formats' runs
        dialog.m_pRadioFormat[1]->setChecked(true);
        for (const QWidget* w : fixedFields)
            QVERIFY(!w->isEnabled());
        for (const QWidget* w : adaptiveFields)
            QVERIFY(w->isEnabled());
        QVERIFY(dialog.m_pEditThreadPriority->isEnabled());

        QCOMPARE(dialog.m_pEditPsnr->text(), QStringLiteral("38"));
        dialog.m_pRadioTarget[2]->setChecked(true);
        dialog.m_pEditPsnr->setText(QStringLiteral("41.5"));
        // Index 1 is the full chroma layout, as the request shows below.
        dialog.m_pComboChroma->setCurrentIndex(1);
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        EncodeRequest run = RequestOfSettings(dialog.m_settings);
        QVERIFY(run.format == EncodeRequest::Format::Adaptive);
        QVERIFY(run.target == EncodeRequest::Target::Psnr);
        QCOMPARE(run.psnr, 41.5);
        QVERIFY(run.chroma == EncodeRequest::Chroma::Full);
        QVERIFY(!dialog.m_settings.m_bGrey);

        // Grey leaves the chroma choice without meaning: it is off, and kept.
        dialog.OnInitDialog();
        // The chroma choice comes back from the settings, so the disabled box below still holds
        // index 1.
        QCOMPARE(dialog.m_pComboChroma->currentIndex(), 1);
        dialog.m_pCheckGrey->setChecked(true);
        QVERIFY(!dialog.m_pComboChroma->isEnabled());
        // Above the upper end of 99, so the first OK is refused; the dialog can then be corrected
        // and accepted without filling it again.
        dialog.m_pEditPsnr->setText(QStringLiteral("120"));
        QStringList messages;
        const MessageSink previous =
            SetMessageSink([&](const std::string& t) { messages << QString::fromStdString(t); });
        dialog.accept();
        SetMessageSink(previous);
        QCOMPARE(messages, QStringList{"Please enter a number between 10 and 99."});
        dialog.m_pEditPsnr->setText(QStringLiteral("30"));
        dialog.accept();
        QVERIFY(dialog.m_settings.m_bGrey);
        QVERIFY(RequestOfSettings(dialog.m_settings).grey);  // the run codes the luma
        // The tuning is the adaptive code's, off with the fixed grid.
        dialog.OnInitDialog();
        // Grey is still stored at this point, so unlike the chroma choice the tuning stays usable
        // with it.
        QVERIFY(dialog.m_pComboTune->isEnabled());
        dialog.m_pComboTune->setCurrentIndex(1);
        dialog.accept();
        QCOMPARE(dialog.m_settings.m_nTune, 1);
        QVERIFY(RequestOfSettings(dialog.m_settings).tune == EncodeRequest::Tune::Psnr);
        dialog.OnInitDialog();
        dialog.m_pRadioFormat[0]->setChecked(true);
        QVERIFY(!dialog.m_pComboTune->isEnabled());
        // The PSNR value and the chroma choice outlast the later OK, the latter even though its
        // box was disabled by grey when OK was pressed.
        QCOMPARE(dialog.m_settings.m_dPsnr, 30.0);
        QCOMPARE(dialog.m_settings.m_nChroma, 1);
    }
};

// Supplies main with a QApplication, which the widgets need. The moc output is included after it
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestSettingsDialog)
#include "tst_settingsdialog.moc"
