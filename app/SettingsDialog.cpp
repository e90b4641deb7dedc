/*
 * Builds the Settings dialog in code and moves values between its controls and m_settings. DoModal
 * loads the record, ties the steppers to their edits and runs the dialog; accept sends everything
 * back through DoDataExchange and closes only when that succeeds. A radio group stands for the
 * index of its checked button, and an edit's text is parsed and range-checked before its field
 * changes. Several limits are written both in OnInitDialog, for the steppers, and in
 * DoDataExchange, for the checks, so the two places must change together.
 */
#include "SettingsDialog.h"

#include "platform/MessageBox.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Read-only stops typing but not setText, so loading and the steppers can still write the value.
QLineEdit* MakeEdit(QWidget* parent, Qt::Alignment alignment)
{
    auto* edit = new QLineEdit(parent);
    edit->setReadOnly(true);  // values change only through the steppers
    edit->setAlignment(alignment);
    edit->setFixedWidth(52);
    return edit;
}

// An edit with its stepper right after it, as one cell of the layout.
QWidget* EditCell(QWidget* parent, QLineEdit* edit, CSpinButtonCtrl* spin)
{
    auto* cell = new QWidget(parent);
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    // Adding to the layout also makes the cell the parent of both widgets, whatever parent they
    // had before.
    row->addWidget(edit);
    row->addWidget(spin);
    row->addStretch();
    return cell;
}

// An exclusive QButtonGroup refuses to uncheck its checked button, so exclusivity is lifted while
// the buttons are set. Without that, loading -1 would leave the previous choice showing.
template <int N>
void LoadRadioGroup(QButtonGroup* group, QRadioButton* const (&buttons)[N], int value)
{
    // Each button is checked exactly when its index equals the field, so a field outside
    // the group's range leaves the whole group unchecked.
    group->setExclusive(false);
    for (int i = 0; i < N; ++i)
        buttons[i]->setChecked(i == value);
    group->setExclusive(true);
}

// The inverse of LoadRadioGroup: the index of the checked button, or -1 when none is checked. N
// comes from the array type, so the loop fits the group's size.
template <int N>
int StoreRadioGroup(QRadioButton* const (&buttons)[N])
{
    for (int i = 0; i < N; ++i)
        if (buttons[i]->isChecked())
            return i;
    return -1;
}

// Shows the validation message, gives the edit the focus and refuses the value.
bool Refuse(QLineEdit* edit, const QString& text)
{
    AfxMessageBox(text.toStdString(), MB_OK);
    edit->setFocus(Qt::OtherFocusReason);
    // With the whole text selected, the next typed character replaces the refused value.
    edit->selectAll();
    // The result is false in every case, so a caller can refuse and return in one statement.
    return false;
}

// Parses the edit as a decimal integer and checks it against lower..upper. On a failure
// the message is shown, the edit gets the focus and the field is left as it was.
bool StoreInt(QLineEdit* edit, int& field, int lower, int upper)
{
    bool ok = false;
    // Empty text, letters, "7.5" and a number too large for int all clear ok; spaces around the
    // digits do not matter.
    const int value = edit->text().trimmed().toInt(&ok, 10);
    if (!ok)
        return Refuse(edit, QStringLiteral("Please enter an integer."));
    // Both ends are allowed: with 5 and 6 as limits, 6 passes and 7 is refused.
    if (value < lower || value > upper)
        return Refuse(
            edit,
            QStringLiteral("Please enter an integer between %1 and %2.").arg(lower).arg(upper));
    field = value;
    return true;
}

// The same for a decimal number, with the framework's texts for real numbers.
bool StoreDouble(QLineEdit* edit, double& field, double lower, double upper)
{
    bool ok = false;
    // The C locale takes a point as the decimal sign whatever the user's language, which matches
    // the text QString::number writes when the dialog loads.
    const double value = QLocale::c().toDouble(edit->text().trimmed(), &ok);
    if (!ok || !std::isfinite(value))
        return Refuse(edit, QStringLiteral("Please enter a number."));
    if (value < lower || value > upper)
        return Refuse(
            edit, QStringLiteral("Please enter a number between %1 and %2.").arg(lower).arg(upper));
    field = value;
    return true;
}

// The bits-per-pixel limits serve only the check on OK, as that edit is typed and has no stepper.
// The effort limits serve both the stepper and the check.
constexpr double kMinBitsPerPixel = 0.05;
constexpr double kMaxBitsPerPixel = 8;
constexpr int kMinEffort = 1;
constexpr int kMaxEffort = 9;

}  // namespace

// Only builds the controls; their values and the steppers' ranges come later, from OnInitDialog.
CSettingsDialog::CSettingsDialog(QWidget* parent) : QDialog(parent)
{
    BuildControls();
}

// The steppers are members that also have parent widgets. Members are destroyed before the QDialog
// base deletes its children, and each leaves its parent's list as it goes, so Qt does not delete
// them again.
CSettingsDialog::~CSettingsDialog() = default;

void CSettingsDialog::BuildControls()
{
    setWindowTitle(QStringLiteral("Settings"));
    setModal(true);

    m_pEditContrast = MakeEdit(this, Qt::AlignCenter);
    m_pEditBrightness = MakeEdit(this, Qt::AlignCenter);
    m_pEditThreadPriority = MakeEdit(this, Qt::AlignCenter);
    m_pEditMCPercent = MakeEdit(this, Qt::AlignLeft | Qt::AlignVCenter);
    // These members were constructed without a parent. EditCell moves them on into their cells;
    // the quality and effort steppers get theirs in BuildFormatControls.
    for (CSpinButtonCtrl* spin :
         {&m_spinMCPercent, &m_spinThreadPriority, &m_spinContrast, &m_spinBrightness})
        spin->setParent(this);

    // The position in these arrays is the number kept in m_nMethod or m_nSizeChoice, so reordering
    // the texts changes what a stored value means.
    const char* methods[3] = {"Full compression", "Fast compression", "M.C."};
    const char* sizes[4] = {"Original size", "Double original size", "Half original size",
                            "Four times original size"};
    // Radio buttons under one parent exclude each other unless they are grouped. A group for each
    // choice keeps picking a size from clearing the method.
    m_pMethodGroup = new QButtonGroup(this);
    m_pSizeGroup = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        m_pRadioMethod[i] = new QRadioButton(QString::fromLatin1(methods[i]), this);
        m_pMethodGroup->addButton(m_pRadioMethod[i], i);
    }
    for (int i = 0; i < 4; ++i) {
        m_pRadioSize[i] = new QRadioButton(QString::fromLatin1(sizes[i]), this);
        m_pSizeGroup->addButton(m_pRadioSize[i], i);
    }

    m_pOK = new QPushButton(QStringLiteral("OK"), this);
    m_pCancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_pOK->setDefault(true);
    connect(m_pOK, &QPushButton::clicked, this, &CSettingsDialog::accept);
    // reject is not overridden here, so Cancel closes the dialog without going through
    // DoDataExchange.
    connect(m_pCancel, &QPushButton::clicked, this, &CSettingsDialog::reject);

    // The arrangement of the dialog: three steppers on top, then the two groups of choices;
    // the M.C. percentage sits beside its choice; OK and Cancel at the top right.
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->addWidget(new QLabel(QStringLiteral("Contrast :"), this), 0, 0);
    grid->addWidget(EditCell(this, m_pEditContrast, &m_spinContrast), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Brightness :"), this), 1, 0);
    grid->addWidget(EditCell(this, m_pEditBrightness, &m_spinBrightness), 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Thread priority :"), this), 2, 0);
    grid->addWidget(EditCell(this, m_pEditThreadPriority, &m_spinThreadPriority), 2, 1);

    auto* sizeColumn = new QVBoxLayout;
    sizeColumn->setSpacing(2);
    for (QRadioButton* radio : m_pRadioSize)
        sizeColumn->addWidget(radio);
    // Aligned to the top, the label stands beside the first button of its column, not halfway
    // down.
    grid->addWidget(new QLabel(QStringLiteral("Compressed image size :"), this), 3, 0,
                    Qt::AlignTop);
    grid->addLayout(sizeColumn, 3, 1);

    auto* methodColumn = new QVBoxLayout;
    methodColumn->setSpacing(2);
    methodColumn->addWidget(m_pRadioMethod[0]);
    methodColumn->addWidget(m_pRadioMethod[1]);
    auto* mcRow = new QHBoxLayout;
    mcRow->setSpacing(8);
    mcRow->addWidget(m_pRadioMethod[2]);
    mcRow->addWidget(EditCell(this, m_pEditMCPercent, &m_spinMCPercent));
    mcRow->addStretch();
    methodColumn->addLayout(mcRow);
    grid->addWidget(new QLabel(QStringLiteral("Compression method :"), this), 4, 0, Qt::AlignTop);
    grid->addLayout(methodColumn, 4, 1);
    grid->addWidget(new QLabel(QStringLiteral("Code format :"), this), 5, 0, Qt::AlignTop);
    grid->addWidget(BuildFormatControls(), 5, 1);
    grid->setRowMinimumHeight(3, 0);
    grid->setVerticalSpacing(8);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(m_pOK);
    buttons->addWidget(m_pCancel);
    buttons->addStretch();

    auto* top = new QHBoxLayout(this);
    top->addLayout(grid);
    top->addSpacing(12);
    top->addLayout(buttons);
    top->setSizeConstraint(QLayout::SetFixedSize);  // a fixed dialog frame, not resizable
}

// Returns one widget holding the whole block, which BuildControls places as a single grid cell. It
// sets no values: the enabled state follows when the record is loaded.
QWidget* CSettingsDialog::BuildFormatControls()
{
    // Below the fixed grid's settings: the format, and the adaptive code's target with its
    // value beside each choice.
    auto* cell = new QWidget(this);
    auto* column = new QVBoxLayout(cell);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    m_pFormatGroup = new QButtonGroup(this);
    m_pTargetGroup = new QButtonGroup(this);
    const char* formats[2] = {"Fixed grid", "Adaptive"};
    for (int i = 0; i < 2; ++i) {
        m_pRadioFormat[i] = new QRadioButton(QString::fromLatin1(formats[i]), cell);
        m_pFormatGroup->addButton(m_pRadioFormat[i], i);
        column->addWidget(m_pRadioFormat[i]);
    }
    m_pEditQuality = MakeEdit(cell, Qt::AlignCenter);
    m_spinQuality.setParent(cell);
    // Not made by MakeEdit, because the user types here; the text can therefore be anything until
    // StoreDouble checks it.
    m_pEditBitsPerPixel = new QLineEdit(cell);
    m_pEditBitsPerPixel->setAlignment(Qt::AlignCenter);
    m_pEditBitsPerPixel->setFixedWidth(52);
    m_pRadioTarget[0] = new QRadioButton(QStringLiteral("Quality :"), cell);
    m_pRadioTarget[1] = new QRadioButton(QStringLiteral("Bits per pixel :"), cell);
    auto* targets = new QGridLayout;
    targets->setContentsMargins(20, 0, 0, 0);  // indented under "Adaptive"
    targets->setHorizontalSpacing(8);
    targets->setVerticalSpacing(2);
    // Choice i goes to row i, so the edits added below in rows 0 and 1 land beside their own
    // buttons.
    for (int i = 0; i < 2; ++i) {
        m_pTargetGroup->addButton(m_pRadioTarget[i], i);
        targets->addWidget(m_pRadioTarget[i], i, 0);
    }
    targets->addWidget(EditCell(cell, m_pEditQuality, &m_spinQuality), 0, 1);
    targets->addWidget(m_pEditBitsPerPixel, 1, 1, Qt::AlignLeft);
    // The effort applies to either target; its label lines up with the targets' texts.
    m_pEditEffort = MakeEdit(cell, Qt::AlignCenter);
    m_spinEffort.setParent(cell);
    m_pLabelEffort = new QLabel(QStringLiteral("Effort :"), cell);
    const QStyle* style = m_pRadioTarget[0]->style();
    // The indent is the width of the radio mark plus its gap to the text: a mark of 14 pixels and
    // a gap of 6 start the label 20 pixels in.
    m_pLabelEffort->setIndent(
        style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, m_pRadioTarget[0]) +
        style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, m_pRadioTarget[0]));
    // Rich text, so that the tip wraps into a few lines.
    const QString effortTip = QStringLiteral(
        "<p>Effort 1 encodes quickest; 9 searches and decides most thoroughly, taking more time "
        "for a smaller file at the same picture quality. Files of every effort decode alike.</p>");
    for (QWidget* control :
         {static_cast<QWidget*>(m_pLabelEffort), static_cast<QWidget*>(m_pEditEffort),
          static_cast<QWidget*>(&m_spinEffort)})
        control->setToolTip(effortTip);
    targets->addWidget(m_pLabelEffort, 2, 0);
    targets->addWidget(EditCell(cell, m_pEditEffort, &m_spinEffort), 2, 1);
    column->addLayout(targets);
    // One connection is enough: choosing "Fixed grid" unchecks "Adaptive" through the group, and
    // that emits toggled as well.
    connect(m_pRadioFormat[1], &QRadioButton::toggled, this,
            &CSettingsDialog::EnableTargetControls);
    return cell;
}

void CSettingsDialog::EnableTargetControls()
{
    const bool adaptive = m_pRadioFormat[1]->isChecked();
    // The casts give the braced list a single element type, without which the loop does not
    // compile. Disabled controls keep their contents, so switching back to "Adaptive" shows the
    // same values.
    for (QWidget* control :
         {static_cast<QWidget*>(m_pRadioTarget[0]), static_cast<QWidget*>(m_pRadioTarget[1]),
          static_cast<QWidget*>(m_pEditQuality), static_cast<QWidget*>(&m_spinQuality),
          static_cast<QWidget*>(m_pEditBitsPerPixel), static_cast<QWidget*>(m_pLabelEffort),
          static_cast<QWidget*>(m_pEditEffort), static_cast<QWidget*>(&m_spinEffort)})
        control->setEnabled(adaptive);
}

// Loading fills texts and buttons only. The steppers keep their own positions until OnInitDialog
// calls SetPos, so after a bare load they would still count from the old ones.
bool CSettingsDialog::DoDataExchange(bool bSaveAndValidate)
{
    if (!bSaveAndValidate) {
        LoadRadioGroup(m_pMethodGroup, m_pRadioMethod, m_settings.m_nMethod);
        LoadRadioGroup(m_pSizeGroup, m_pRadioSize, m_settings.m_nSizeChoice);
        m_pEditBrightness->setText(QString::number(m_settings.m_nBrightnessBits));
        m_pEditContrast->setText(QString::number(m_settings.m_nContrastBits));
        m_pEditThreadPriority->setText(QString::number(m_settings.m_nThreadPriority));
        m_pEditMCPercent->setText(QString::number(m_settings.m_nMCPercent));
        LoadRadioGroup(m_pFormatGroup, m_pRadioFormat, m_settings.m_nFormat);
        LoadRadioGroup(m_pTargetGroup, m_pRadioTarget, m_settings.m_nTarget);
        m_pEditQuality->setText(QString::number(m_settings.m_nQuality));
        // Six significant digits without trailing zeros: 0.5 shows as "0.5" and 1.2345678 as
        // "1.23457". When this value is stored, it is the shown text that is read back.
        m_pEditBitsPerPixel->setText(QString::number(m_settings.m_dBitsPerPixel, 'g', 6));
        m_pEditEffort->setText(QString::number(m_settings.m_nEffort));
        // Needed besides the signal, since toggled is not emitted when "Adaptive" already had the
        // loaded state, as on a first opening with the fixed grid.
        EnableTargetControls();
        return true;
    }
    m_settings.m_nMethod = StoreRadioGroup(m_pRadioMethod);
    m_settings.m_nSizeChoice = StoreRadioGroup(m_pRadioSize);
    // The && chain stops at the first refusal, so one message appears and the later fields stay
    // untouched.
    if (!(StoreInt(m_pEditBrightness, m_settings.m_nBrightnessBits, 7, 8) &&
          StoreInt(m_pEditContrast, m_settings.m_nContrastBits, 5, 6) &&
          StoreInt(m_pEditThreadPriority, m_settings.m_nThreadPriority, 7, 8) &&
          StoreInt(m_pEditMCPercent, m_settings.m_nMCPercent, 10, 100)))
        return false;
    // A run needs a format; the fixed grid when none is checked. The adaptive code's value
    // is checked only when it is the one that will be used.
    const int format = StoreRadioGroup(m_pRadioFormat);
    const int target = StoreRadioGroup(m_pRadioTarget);
    // With the fixed grid, quality, bits per pixel and effort are not read and keep their earlier
    // values.
    if (format == 1) {
        // Target 1 checks the bits per pixel; anything else, -1 included, checks the quality. With
        // "Quality" chosen, "abc" left in the other edit does not block OK.
        if (target == 1 && !StoreDouble(m_pEditBitsPerPixel, m_settings.m_dBitsPerPixel,
                                        kMinBitsPerPixel, kMaxBitsPerPixel))
            return false;
        if (target != 1 && !StoreInt(m_pEditQuality, m_settings.m_nQuality, 0, 100))
            return false;
        if (!StoreInt(m_pEditEffort, m_settings.m_nEffort, kMinEffort, kMaxEffort))
            return false;
    }
    // Written after the last check, so a refused value leaves the recorded format and target as
    // they were. An unchecked group, -1, becomes 0.
    m_settings.m_nFormat = format == 1 ? 1 : 0;
    m_settings.m_nTarget = target == 1 ? 1 : 0;
    return true;
}

void CSettingsDialog::OnInitDialog()
{
    // For each stepper the order matters: SetPos writes into the buddy and clamps to the range, so
    // both must be set first. A recorded contrast of 9 would show as 6, while the record keeps 9
    // until OK.
    DoDataExchange(false);
    m_spinContrast.SetBuddy(m_pEditContrast);
    m_spinContrast.SetRange(5, 6);
    m_spinContrast.SetPos(m_settings.m_nContrastBits);
    m_spinBrightness.SetBuddy(m_pEditBrightness);
    m_spinBrightness.SetRange(7, 8);
    m_spinBrightness.SetPos(m_settings.m_nBrightnessBits);
    m_spinThreadPriority.SetBuddy(m_pEditThreadPriority);
    m_spinThreadPriority.SetRange(7, 8);
    m_spinThreadPriority.SetPos(m_settings.m_nThreadPriority);
    m_spinMCPercent.SetBuddy(m_pEditMCPercent);
    m_spinMCPercent.SetRange(10, 100);
    m_spinMCPercent.SetPos(m_settings.m_nMCPercent);
    m_spinQuality.SetBuddy(m_pEditQuality);
    m_spinQuality.SetRange(0, 100);
    m_spinQuality.SetPos(m_settings.m_nQuality);
    m_spinEffort.SetBuddy(m_pEditEffort);
    m_spinEffort.SetRange(kMinEffort, kMaxEffort);
    m_spinEffort.SetPos(m_settings.m_nEffort);
    // With the focus on OK, the dialog can be confirmed from the keyboard at once.
    m_pOK->setFocus(Qt::OtherFocusReason);
}

// exec returns only when the dialog closes, so the controls must be loaded before it. Calling exec
// directly would show whatever the controls last held.
int CSettingsDialog::DoModal()
{
    OnInitDialog();
    return exec();
}

void CSettingsDialog::accept()
{
    // On a refusal nothing more happens and the exec loop goes on; the base call ends it with
    // QDialog::Accepted.
    if (DoDataExchange(true))
        QDialog::accept();
}
