/*
 * Builds the modal Settings dialog once and moves values between its controls and m_settings. The
 * constructor only creates and arranges the controls; DoModal then loads the current settings into
 * them, gives the steppers their ranges and runs the dialog. OK passes through accept, which has
 * DoDataExchange check and store the input and closes the dialog only when nothing was refused;
 * Cancel leaves without reading the controls. In between, EnableTargetControls switches controls
 * on and off as the format, lossless and grey choices change. The helpers at the top load and
 * store single fields, and those that check a number report a bad one themselves.
 */
#include "SettingsDialog.h"

#include "platform/MessageBox.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

namespace {

// An edit of a whole number with its stepper: digits are typed or stepped, and OK checks the
// number against the field's range.
QLineEdit* MakeEdit(QWidget* parent, Qt::Alignment alignment)
{
    // The validator limits typing to three digits with optional spaces around them, so a sign or a
    // fourth digit is not taken. It knows nothing of the field's range: 999 can be typed for a
    // field that ends at 100, and is caught by StoreInt on OK.
    auto* edit = new QLineEdit(parent);
    edit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("\\s*[0-9]{0,3}\\s*")), edit));
    edit->setAlignment(alignment);
    edit->setFixedWidth(52);
    return edit;
}

// An edit with its stepper right after it, and the unit of its number when it has one, as one
// cell of the layout.
QWidget* EditCell(QWidget* parent, QWidget* edit, CSpinButtonCtrl* spin,
                  const QString& unit = QString())
{
    // Adding the edit and the stepper to a layout installed on the cell makes the cell their
    // parent, whatever parent they were created with. EnableTargetControls relies on this when it
    // looks for the edit that stands beside a unit label.
    auto* cell = new QWidget(parent);
    auto* row = new QHBoxLayout(cell);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    row->addWidget(edit);
    // The fields for decimal numbers pass null here, as they have no stepper.
    if (spin)
        row->addWidget(spin);
    if (!unit.isEmpty()) {
        row->addSpacing(4);
        auto* label = new QLabel(unit, cell);
        // EnableTargetControls finds the unit labels by this object name; a label without it would
        // keep its look when its field is switched off.
        label->setObjectName(QStringLiteral("unit"));
        row->addWidget(label);
    }
    // The stretch takes the spare width, so the edit, stepper and unit stay together at the left
    // of the cell.
    row->addStretch();
    return cell;
}

// Checks the button at index `value`. Exclusiveness is lifted meanwhile because an exclusive group
// ignores an attempt to uncheck its checked button, so a group could not be cleared. The array is
// taken by reference so that N, and with it the loop's bound, comes from the array itself. For the
// three methods, value 2 checks the last button and value -1 checks none.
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

// The inverse of LoadRadioGroup: the index of the checked button, or -1 when none is. Callers must
// expect -1: DoDataExchange stores it as it is for the method and the size, but turns it into 0
// for the format and the target.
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
    edit->selectAll();
    // The constant false lets a caller write `return Refuse(...)`. It travels up through
    // DoDataExchange to accept, which then leaves the dialog open.
    return false;
}

// Parses the edit as a decimal integer and checks it against lower..upper. On a failure
// the message is shown, the edit gets the focus and the field is left as it was.
bool StoreInt(QLineEdit* edit, int& field, int lower, int upper)
{
    bool ok = false;
    // Trimmed because the validator lets spaces through. The conversion also fails on an empty
    // edit, which the validator's pattern allows, so an emptied field gets the message about an
    // integer and not a value of 0.
    const int value = edit->text().trimmed().toInt(&ok, 10);
    if (!ok)
        return Refuse(edit, QStringLiteral("Please enter an integer."));
    // Both bounds belong to the range: with 7 and 8, the numbers 7 and 8 are stored and 6 and 9
    // refused.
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
    // The C locale reads a decimal point whatever the system's language, matching the text
    // QString::number writes when the dialog is loaded. The finiteness test is needed as well:
    // these edits have no validator, and a NaN would pass the range check below, since both of its
    // comparisons are false for it.
    const double value = QLocale::c().toDouble(edit->text().trimmed(), &ok);
    if (!ok || !std::isfinite(value))
        return Refuse(edit, QStringLiteral("Please enter a number."));
    if (value < lower || value > upper)
        return Refuse(
            edit, QStringLiteral("Please enter a number between %1 and %2.").arg(lower).arg(upper));
    field = value;
    return true;
}

// The rate and PSNR limits are used only by the check on OK, as these two fields have no stepper.
// The effort limits serve both the stepper and the check, which keeps the two in step.
constexpr double kMinBitsPerPixel = 0.05;
constexpr double kMaxBitsPerPixel = 8;
constexpr double kMinPsnr = 10;
constexpr double kMaxPsnr = 99;
constexpr int kMinEffort = 1;
constexpr int kMaxEffort = 9;

// The depth box's items: the source's, then 8, 10 and 12 bits.
int DepthChoice(int depth)
{
    // A depth that is not in the list falls back to item 0: 10 gives item 2, while 9 gives item 0.
    // The results are positions in the box, so they must follow the order in which
    // BuildFormatControls adds its items.
    return depth == 8 ? 1 : depth == 10 ? 2 : depth == 12 ? 3 : 0;
}

// The inverse of DepthChoice: item 2 gives 10 again. Item 0, and the -1 of a box with nothing
// selected, give 0, the value that stands for the source's depth.
int DepthOfChoice(int choice)
{
    return choice == 1 ? 8 : choice == 2 ? 10 : choice == 3 ? 12 : 0;
}

}  // namespace

// No setting is loaded here. The controls get their values each time DoModal is called, so
// m_settings may be changed between construction and opening.
CSettingsDialog::CSettingsDialog(QWidget* parent) : QDialog(parent)
{
    BuildControls();
}

CSettingsDialog::~CSettingsDialog() = default;

// Runs once, from the constructor. The fixed grid's controls are made before BuildFormatControls
// is called, and EnableTargetControls touches both sets, so all of them must exist before it first
// runs.
void CSettingsDialog::BuildControls()
{
    setWindowTitle(QStringLiteral("Settings"));
    setModal(true);

    m_pEditContrast = MakeEdit(this, Qt::AlignCenter);
    m_pEditBrightness = MakeEdit(this, Qt::AlignCenter);
    m_pEditThreadPriority = MakeEdit(this, Qt::AlignCenter);
    m_pEditMCPercent = MakeEdit(this, Qt::AlignLeft | Qt::AlignVCenter);
    // The steppers are members of the dialog, not heap objects. They are destroyed before the
    // QDialog base deletes its remaining children, and a destroyed child leaves its parent's list,
    // so having a Qt parent does not get them deleted twice.
    for (CSpinButtonCtrl* spin :
         {&m_spinMCPercent, &m_spinThreadPriority, &m_spinContrast, &m_spinBrightness})
        spin->setParent(this);

    const char* methods[3] = {"Full compression", "Fast compression", "M.C."};
    const char* sizes[4] = {"Original size", "Double original size", "Half original size",
                            "Four times original size"};
    // The groups are what separate the two sets of choices. Radio buttons under one parent exclude
    // each other by default, so without groups choosing a size would uncheck the method.
    m_pMethodGroup = new QButtonGroup(this);
    m_pSizeGroup = new QButtonGroup(this);
    // The order of the texts fixes the meaning of the stored number: the index of a button is what
    // goes into m_nMethod, and below into m_nSizeChoice. Reordering them would change what
    // existing settings select.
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
    // As the default button OK also answers the Enter key, so that way out passes through the same
    // checks in accept.
    m_pOK->setDefault(true);
    connect(m_pOK, &QPushButton::clicked, this, &CSettingsDialog::accept);
    // Connected straight to reject: the controls are not read, and whatever was typed is replaced
    // at the next opening.
    connect(m_pCancel, &QPushButton::clicked, this, &CSettingsDialog::reject);

    // The arrangement of the dialog: three steppers on top, then the two groups of choices;
    // the M.C. percentage sits beside its choice; OK and Cancel at the top right.
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    m_pLabelContrast = new QLabel(QStringLiteral("Contrast :"), this);
    m_pLabelBrightness = new QLabel(QStringLiteral("Brightness :"), this);
    grid->addWidget(m_pLabelContrast, 0, 0);
    grid->addWidget(EditCell(this, m_pEditContrast, &m_spinContrast, QStringLiteral("bits")), 0, 1);
    grid->addWidget(m_pLabelBrightness, 1, 0);
    grid->addWidget(EditCell(this, m_pEditBrightness, &m_spinBrightness, QStringLiteral("bits")), 1,
                    1);
    // No member is kept for this label, nor for the one of the image size: EnableTargetControls
    // leaves both rows on for either format.
    grid->addWidget(new QLabel(QStringLiteral("Thread priority :"), this), 2, 0);
    grid->addWidget(EditCell(this, m_pEditThreadPriority, &m_spinThreadPriority), 2, 1);

    auto* sizeColumn = new QVBoxLayout;
    sizeColumn->setSpacing(2);
    for (QRadioButton* radio : m_pRadioSize)
        sizeColumn->addWidget(radio);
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
    mcRow->addWidget(EditCell(this, m_pEditMCPercent, &m_spinMCPercent, QStringLiteral("%")));
    mcRow->addStretch();
    methodColumn->addLayout(mcRow);
    m_pLabelMethod = new QLabel(QStringLiteral("Compression method :"), this);
    grid->addWidget(m_pLabelMethod, 4, 0, Qt::AlignTop);
    grid->addLayout(methodColumn, 4, 1);
    grid->addWidget(new QLabel(QStringLiteral("Code format :"), this), 5, 0, Qt::AlignTop);
    grid->addWidget(BuildFormatControls(), 5, 1);
    grid->setRowMinimumHeight(3, 0);
    grid->setVerticalSpacing(8);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(m_pOK);
    buttons->addWidget(m_pCancel);
    buttons->addStretch();

    // Constructed with the dialog as parent, this becomes the dialog's own layout. The grid and
    // the button column were created without a parent and get their owner when they are added
    // here.
    auto* top = new QHBoxLayout(this);
    top->addLayout(grid);
    top->addSpacing(12);
    top->addLayout(buttons);
    top->setSizeConstraint(QLayout::SetFixedSize);  // a fixed dialog frame, not resizable
}

// Makes the format choice and the adaptive code's settings, and returns the widget holding them
// for the caller to place; the dialog owns it.
QWidget* CSettingsDialog::BuildFormatControls()
{
    // Below the fixed grid's settings: the format, and the adaptive code's settings in a grid
    // of label and field, indented under "Adaptive": the three targets with their values, then
    // a label and a field a row (effort, chroma), then the grey choice. A further setting of
    // the adaptive code takes one more row of label and field.
    auto* cell = new QWidget(this);
    auto* column = new QVBoxLayout(cell);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    // Format and target buttons share the parent `cell`, so they too need separate groups:
    // otherwise picking "PSNR" would uncheck "Adaptive".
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
    // A plain edit without the digit validator, which would not let a decimal point be typed. What
    // is entered here is judged only on OK, by StoreDouble.
    const auto numberEdit = [cell] {
        auto* edit = new QLineEdit(cell);
        edit->setAlignment(Qt::AlignCenter);
        edit->setFixedWidth(52);
        return edit;
    };
    m_pEditBitsPerPixel = numberEdit();
    m_pEditPsnr = numberEdit();
    m_pRadioTarget[0] = new QRadioButton(QStringLiteral("Quality :"), cell);
    m_pRadioTarget[1] = new QRadioButton(QStringLiteral("Bits per pixel :"), cell);
    m_pRadioTarget[2] = new QRadioButton(QStringLiteral("PSNR :"), cell);
    m_pRadioTarget[0]->setToolTip(QStringLiteral("0 (smallest file) to 100 (best picture)"));
    m_pRadioTarget[1]->setToolTip(
        QStringLiteral("The largest file of at most this many bits a pixel, the head counted"));
    m_pRadioTarget[2]->setToolTip(QStringLiteral(
        "The smallest file whose decoded picture reaches this PSNR (of colour the 6:1:1 PSNR)"));
    auto* targets = new QGridLayout;
    targets->setContentsMargins(20, 0, 0, 0);  // indented under "Adaptive"
    targets->setHorizontalSpacing(8);
    targets->setVerticalSpacing(2);
    for (int i = 0; i < 3; ++i) {
        // The button's index serves as its id, its row in this grid and the value of m_nTarget, so
        // the three fields added below must stay in the same order: quality 0, bits per pixel 1,
        // PSNR 2.
        m_pTargetGroup->addButton(m_pRadioTarget[i], i);
        targets->addWidget(m_pRadioTarget[i], i, 0);
    }
    targets->addWidget(EditCell(cell, m_pEditQuality, &m_spinQuality), 0, 1);
    targets->addWidget(EditCell(cell, m_pEditBitsPerPixel, nullptr, QStringLiteral("bpp")), 1, 1);
    targets->addWidget(EditCell(cell, m_pEditPsnr, nullptr, QStringLiteral("dB")), 2, 1);
    // The settings below apply to every target; their labels line up with the targets' texts.
    const QStyle* style = m_pRadioTarget[0]->style();
    // The width of the radio button's circle plus the gap before its text, asked of the style
    // since it differs between platforms. With a circle of 13 pixels and a gap of 6, a plain label
    // is indented by 19 and starts where the radio texts start.
    const int indent =
        style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, m_pRadioTarget[0]) +
        style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, m_pRadioTarget[0]);
    const auto settingLabel = [cell, indent](const char* text) {
        auto* label = new QLabel(QString::fromLatin1(text), cell);
        label->setIndent(indent);
        return label;
    };
    m_pEditEffort = MakeEdit(cell, Qt::AlignCenter);
    m_spinEffort.setParent(cell);
    m_pLabelEffort = settingLabel("Effort :");
    // Rich text, so that the tip wraps into a few lines.
    const QString effortTip = QStringLiteral(
        "<p>Effort 1 encodes quickest; 9 searches and decides most thoroughly, taking more time "
        "for a smaller file at the same picture quality. Files of every effort decode alike.</p>");
    // The casts give the list one element type: a braced list in a range-based for cannot mix
    // pointers to different classes.
    for (QWidget* control :
         {static_cast<QWidget*>(m_pLabelEffort), static_cast<QWidget*>(m_pEditEffort),
          static_cast<QWidget*>(&m_spinEffort)})
        control->setToolTip(effortTip);
    targets->addWidget(m_pLabelEffort, 3, 0);
    targets->addWidget(EditCell(cell, m_pEditEffort, &m_spinEffort), 3, 1);

    // A labelled choice of the adaptive code, its tooltip on both label and box.
    const auto choiceRow = [&](const char* label, QStringList items, const QString& tip, int row,
                               QLabel*& labelOut) {
        // Set through the reference, so the caller's member points to the new label and
        // EnableTargetControls can switch it together with its box.
        labelOut = settingLabel(label);
        auto* box = new QComboBox(cell);
        box->addItems(items);
        labelOut->setToolTip(tip);
        box->setToolTip(tip);
        labelOut->setBuddy(box);
        targets->addWidget(labelOut, row, 0);
        targets->addWidget(box, row, 1, Qt::AlignLeft);
        return box;
    };
    // The position of an item is the stored value: 4:4:4 is item 1 and is kept as m_nChroma 1. The
    // tuning box below follows the same rule with m_nTune, so items cannot be swapped without
    // changing what a stored setting means.
    m_pComboChroma = choiceRow(
        "Chroma :", {QStringLiteral("4:2:0 (half size)"), QStringLiteral("4:4:4 (full size)")},
        QStringLiteral("<p>The resolution of a colour picture's chroma: half the picture's each "
                       "way, or the whole of it for a larger file with sharper colour edges.</p>"),
        4, m_pLabelChroma);
    m_pComboTune = choiceRow(
        "Tuning :",
        {QStringLiteral("Perceptual (what eyes see)"), QStringLiteral("PSNR (squared error)")},
        QStringLiteral("<p>What the encoder's choices aim at: the picture as eyes see it "
                       "(texture kept where it hides an error), or the PSNR alone. Either file "
                       "decodes alike.</p>"),
        5, m_pLabelTune);

    m_pCheckGrey = new QCheckBox(QStringLiteral("Grey: code a colour picture's luma only"), cell);
    targets->addWidget(m_pCheckGrey, 6, 0, 1, 2);

    // What is kept of a whole picture: its depth, its alpha, every sample, its metadata.
    m_pComboDepth = choiceRow(
        "Depth :",
        {QStringLiteral("The source's"), QStringLiteral("8 bits"), QStringLiteral("10 bits"),
         QStringLiteral("12 bits")},
        QStringLiteral("<p>The bits a sample of the code. The source's: 8 for an 8-bit picture, "
                       "at most 12 for a deeper one (up to 16 when lossless).</p>"),
        7, m_pLabelDepth);
    m_pEditAlphaQuality = MakeEdit(cell, Qt::AlignCenter);
    m_spinAlphaQuality.setParent(cell);
    m_pLabelAlphaQuality = settingLabel("Alpha quality :");
    const QString alphaTip = QStringLiteral(
        "<p>The quality of a picture's alpha (its transparency): 100 keeps it exactly, 0 to 99 "
        "codes it as the picture is coded, at that quality.</p>");
    for (QWidget* control :
         {static_cast<QWidget*>(m_pLabelAlphaQuality), static_cast<QWidget*>(m_pEditAlphaQuality),
          static_cast<QWidget*>(&m_spinAlphaQuality)})
        control->setToolTip(alphaTip);
    targets->addWidget(m_pLabelAlphaQuality, 8, 0);
    targets->addWidget(EditCell(cell, m_pEditAlphaQuality, &m_spinAlphaQuality), 8, 1);
    m_pCheckLossless = new QCheckBox(QStringLiteral("Lossless: keep every sample exactly"), cell);
    m_pCheckLossless->setToolTip(QStringLiteral(
        "<p>An exact code of the picture, alpha included, at its depth; the quality, rate and "
        "PSNR are then not used.</p>"));
    targets->addWidget(m_pCheckLossless, 9, 0, 1, 2);
    m_pCheckKeepMetadata =
        new QCheckBox(QStringLiteral("Keep the colour profile, EXIF and XMP"), cell);
    m_pCheckKeepMetadata->setToolTip(QStringLiteral(
        "<p>The source's colour profile, EXIF and XMP, kept byte for byte in the file.</p>"));
    targets->addWidget(m_pCheckKeepMetadata, 10, 0, 1, 2);
    column->addLayout(targets);
    // Each control whose state EnableTargetControls reads is connected to it. Both format buttons
    // are, because LoadRadioGroup can uncheck one without checking the other. A click that changes
    // the format therefore calls it twice, which does no harm as it works out everything afresh
    // from the present state.
    connect(m_pCheckLossless, &QCheckBox::toggled, this, &CSettingsDialog::EnableTargetControls);
    connect(m_pRadioFormat[0], &QRadioButton::toggled, this,
            &CSettingsDialog::EnableTargetControls);
    connect(m_pRadioFormat[1], &QRadioButton::toggled, this,
            &CSettingsDialog::EnableTargetControls);
    connect(m_pCheckGrey, &QCheckBox::toggled, this, &CSettingsDialog::EnableTargetControls);
    return cell;
}

// Derives every state from four buttons: the adaptive format, lossless and grey. The passes must
// keep their order, since several controls are set twice and the last one counts: with an adaptive
// lossless code the quality edit is first switched on and then off again, while effort and depth,
// which are only in the first list, stay on.
void CSettingsDialog::EnableTargetControls()
{
    // The controls of the format that is not chosen are off (with neither chosen, those of the
    // fixed grid that a run would then use stay on). The settings of both stay as they are.
    const bool adaptive = m_pRadioFormat[1]->isChecked();
    for (QWidget* control :
         {static_cast<QWidget*>(m_pRadioTarget[0]), static_cast<QWidget*>(m_pRadioTarget[1]),
          static_cast<QWidget*>(m_pRadioTarget[2]), static_cast<QWidget*>(m_pEditQuality),
          static_cast<QWidget*>(&m_spinQuality), static_cast<QWidget*>(m_pEditBitsPerPixel),
          static_cast<QWidget*>(m_pEditPsnr), static_cast<QWidget*>(m_pLabelEffort),
          static_cast<QWidget*>(m_pEditEffort), static_cast<QWidget*>(&m_spinEffort),
          static_cast<QWidget*>(m_pLabelTune), static_cast<QWidget*>(m_pComboTune),
          static_cast<QWidget*>(m_pCheckGrey), static_cast<QWidget*>(m_pLabelDepth),
          static_cast<QWidget*>(m_pComboDepth), static_cast<QWidget*>(m_pCheckLossless),
          static_cast<QWidget*>(m_pCheckKeepMetadata)})
        control->setEnabled(adaptive);
    // A lossless code has no target, tuning or alpha quality: everything is kept.
    const bool lossy = adaptive && !m_pCheckLossless->isChecked();
    for (QWidget* control :
         {static_cast<QWidget*>(m_pRadioTarget[0]), static_cast<QWidget*>(m_pRadioTarget[1]),
          static_cast<QWidget*>(m_pRadioTarget[2]), static_cast<QWidget*>(m_pEditQuality),
          static_cast<QWidget*>(&m_spinQuality), static_cast<QWidget*>(m_pEditBitsPerPixel),
          static_cast<QWidget*>(m_pEditPsnr), static_cast<QWidget*>(m_pLabelTune),
          static_cast<QWidget*>(m_pComboTune), static_cast<QWidget*>(m_pLabelAlphaQuality),
          static_cast<QWidget*>(m_pEditAlphaQuality), static_cast<QWidget*>(&m_spinAlphaQuality)})
        control->setEnabled(lossy);
    // Chroma means nothing to a picture coded grey, nor to a lossless one.
    const bool chroma = lossy && !m_pCheckGrey->isChecked();
    // `chroma` builds on `lossy`, which builds on `adaptive`, so the box is also off for the fixed
    // grid without a test of its own.
    m_pLabelChroma->setEnabled(chroma);
    m_pComboChroma->setEnabled(chroma);
    // The opposite of the first list: these belong to the fixed grid alone. The controls are only
    // disabled; their texts stay, and return to use when the format is switched back.
    for (QWidget* control :
         {static_cast<QWidget*>(m_pLabelContrast), static_cast<QWidget*>(m_pEditContrast),
          static_cast<QWidget*>(&m_spinContrast), static_cast<QWidget*>(m_pLabelBrightness),
          static_cast<QWidget*>(m_pEditBrightness), static_cast<QWidget*>(&m_spinBrightness),
          static_cast<QWidget*>(m_pLabelMethod), static_cast<QWidget*>(m_pRadioMethod[0]),
          static_cast<QWidget*>(m_pRadioMethod[1]), static_cast<QWidget*>(m_pRadioMethod[2]),
          static_cast<QWidget*>(m_pEditMCPercent), static_cast<QWidget*>(&m_spinMCPercent)})
        control->setEnabled(!adaptive);
    // The unit labels follow their fields.
    for (QLabel* unit : findChildren<QLabel*>(QStringLiteral("unit")))
        if (const QWidget* row = unit->parentWidget())
            for (QWidget* field : row->findChildren<QLineEdit*>())
                unit->setEnabled(field->isEnabled());
}

// Moves all settings in one direction: with false from m_settings into the controls, with true
// from the controls into m_settings. When storing, it returns false at the first refused value,
// whose message has then been shown; loading always returns true.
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
        // Six significant digits without trailing zeros: 8.0 is shown as 8 and 0.05 as 0.05. The
        // text has a decimal point in every language, as StoreDouble expects.
        m_pEditBitsPerPixel->setText(QString::number(m_settings.m_dBitsPerPixel, 'g', 6));
        m_pEditPsnr->setText(QString::number(m_settings.m_dPsnr, 'g', 6));
        m_pEditEffort->setText(QString::number(m_settings.m_nEffort));
        // A box needs a valid item, so a stored value other than 1 shows the first one.
        m_pComboChroma->setCurrentIndex(m_settings.m_nChroma == 1 ? 1 : 0);
        m_pCheckGrey->setChecked(m_settings.m_bGrey);
        m_pComboTune->setCurrentIndex(m_settings.m_nTune == 1 ? 1 : 0);
        m_pComboDepth->setCurrentIndex(DepthChoice(m_settings.m_nDepth));
        m_pEditAlphaQuality->setText(QString::number(m_settings.m_nAlphaQuality));
        m_pCheckLossless->setChecked(m_settings.m_bLossless);
        m_pCheckKeepMetadata->setChecked(m_settings.m_bKeepMetadata);
        // Called outright, as `toggled` is sent only when a button changes. Loading a state the
        // buttons already have sends nothing, and signals sent during the loading may have seen
        // only part of the new values.
        EnableTargetControls();
        return true;
    }
    m_settings.m_nMethod = StoreRadioGroup(m_pRadioMethod);
    m_settings.m_nSizeChoice = StoreRadioGroup(m_pRadioSize);
    // A run needs a format; the fixed grid when none is checked. The values of a format are
    // checked only when it is the one that will be used; those of the other, off, are stored
    // when they are valid and else left as they were.
    const int format = StoreRadioGroup(m_pRadioFormat);
    // With no format checked the index is -1, which counts as the fixed grid here.
    const bool adaptive = format == 1;
    // Strict for the fixed grid, lenient for the adaptive format, where these edits are disabled
    // and a refusal would send the user to a field that cannot be edited. With contrast at 9, the
    // fixed grid reports the range 5 to 6; the adaptive format says nothing and keeps the old
    // number.
    const auto storeFixed = [adaptive](QLineEdit* edit, int& field, int lower, int upper) {
        if (!adaptive)
            return StoreInt(edit, field, lower, upper);
        bool ok = false;
        const int value = edit->text().trimmed().toInt(&ok, 10);
        if (ok && value >= lower && value <= upper)
            field = value;
        return true;
    };
    // The && chain stops at the first refusal, so a single message appears even if several fields
    // are wrong. The thread priority goes through StoreInt for both formats because its edit is on
    // for both.
    if (!(storeFixed(m_pEditBrightness, m_settings.m_nBrightnessBits, 7, 8) &&
          storeFixed(m_pEditContrast, m_settings.m_nContrastBits, 5, 6) &&
          StoreInt(m_pEditThreadPriority, m_settings.m_nThreadPriority, 7, 8) &&
          storeFixed(m_pEditMCPercent, m_settings.m_nMCPercent, 10, 100)))
        return false;
    const int target = StoreRadioGroup(m_pRadioTarget);
    // The box may still be checked from earlier while the fixed grid is chosen; it counts only
    // together with the adaptive format.
    const bool lossless = adaptive && m_pCheckLossless->isChecked();
    // Only the chosen target's number is read. With the PSNR target, unreadable text in the bits
    // per pixel edit is no obstacle, and m_dBitsPerPixel keeps its previous value. A lossless code
    // skips all of them, the alpha quality included, as their edits are off.
    if (adaptive && !lossless) {
        if (target == 1 && !StoreDouble(m_pEditBitsPerPixel, m_settings.m_dBitsPerPixel,
                                        kMinBitsPerPixel, kMaxBitsPerPixel))
            return false;
        if (target == 2 && !StoreDouble(m_pEditPsnr, m_settings.m_dPsnr, kMinPsnr, kMaxPsnr))
            return false;
        // Also covers a target of -1, with no button checked, in line with the 0 stored for that
        // case at the end.
        if (target != 1 && target != 2 && !StoreInt(m_pEditQuality, m_settings.m_nQuality, 0, 100))
            return false;
        if (!StoreInt(m_pEditAlphaQuality, m_settings.m_nAlphaQuality, 0, 100))
            return false;
    }
    if (adaptive) {
        // Outside the block above because effort, depth, grey and metadata stay available for a
        // lossless code.
        if (!StoreInt(m_pEditEffort, m_settings.m_nEffort, kMinEffort, kMaxEffort))
            return false;
        m_settings.m_nChroma = m_pComboChroma->currentIndex() == 1 ? 1 : 0;
        m_settings.m_nTune = m_pComboTune->currentIndex() == 1 ? 1 : 0;
        m_settings.m_bGrey = m_pCheckGrey->isChecked();
        m_settings.m_nDepth = DepthOfChoice(m_pComboDepth->currentIndex());
        m_settings.m_bLossless = lossless;
        m_settings.m_bKeepMetadata = m_pCheckKeepMetadata->isChecked();
    }
    // Written last, once every check has passed. Both are brought into their valid range, so an
    // unchecked group, read as -1, is stored as 0 and shows its first button at the next opening.
    m_settings.m_nFormat = adaptive ? 1 : 0;
    m_settings.m_nTarget = target == 1 || target == 2 ? target : 0;
    return true;
}

void CSettingsDialog::OnInitDialog()
{
    // Loads the edits and button states before the steppers are attached to their edits and set to
    // the same numbers.
    DoDataExchange(false);
    m_spinContrast.SetBuddy(m_pEditContrast);
    // The literal ranges here repeat the ones DoDataExchange checks. Change both together, or the
    // stepper will offer numbers that OK refuses, or fail to reach some that it accepts.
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
    // This range comes from the constants that StoreInt is given too, so it needs changing in one
    // place only.
    m_spinEffort.SetRange(kMinEffort, kMaxEffort);
    m_spinEffort.SetPos(m_settings.m_nEffort);
    m_spinAlphaQuality.SetBuddy(m_pEditAlphaQuality);
    m_spinAlphaQuality.SetRange(0, 100);
    m_spinAlphaQuality.SetPos(m_settings.m_nAlphaQuality);
    // The dialog object is reused, so without this the focus could depend on the previous opening.
    // With it the settings shown can be confirmed at once from the keyboard.
    m_pOK->setFocus(Qt::OtherFocusReason);
}

// The way to open the dialog: calling exec directly would show the controls as they were last
// left, including entries that had been cancelled. The result is that of exec, QDialog::Accepted
// or QDialog::Rejected.
int CSettingsDialog::DoModal()
{
    OnInitDialog();
    return exec();
}

// Replaces QDialog's own accept, so the OK button cannot close the dialog past the checks.
void CSettingsDialog::accept()
{
    // On a refusal nothing more is done: the dialog stays open with the focus already in the field
    // to correct.
    if (DoDataExchange(true))
        QDialog::accept();
}
