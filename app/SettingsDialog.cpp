#include "SettingsDialog.h"

#include "platform/MessageBox.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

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
    row->addWidget(edit);
    row->addWidget(spin);
    row->addStretch();
    return cell;
}

void LoadRadioGroup(QButtonGroup* group, QRadioButton* const* buttons, int value)
{
    // Each button is checked exactly when its index equals the field, so a field outside
    // 0..2 leaves the whole group unchecked.
    group->setExclusive(false);
    for (int i = 0; i < 3; ++i)
        buttons[i]->setChecked(i == value);
    group->setExclusive(true);
}

int StoreRadioGroup(QRadioButton* const* buttons)
{
    for (int i = 0; i < 3; ++i)
        if (buttons[i]->isChecked())
            return i;
    return -1;
}

// Parses the edit as a decimal integer and checks it against lower..upper. On a failure
// the message is shown, the edit gets the focus and the field is left as it was.
bool StoreInt(QLineEdit* edit, int& field, int lower, int upper)
{
    bool ok = false;
    const int value = edit->text().trimmed().toInt(&ok, 10);
    QString text;
    if (!ok) {
        text = QStringLiteral("Please enter an integer.");
    } else if (value < lower || value > upper) {
        text = QStringLiteral("Please enter an integer between %1 and %2.").arg(lower).arg(upper);
    }
    if (!text.isEmpty()) {
        AfxMessageBox(text.toStdString(), MB_OK);
        edit->setFocus(Qt::OtherFocusReason);
        edit->selectAll();
        return false;
    }
    field = value;
    return true;
}

}  // namespace

CSettingsDialog::CSettingsDialog(QWidget* parent) : QDialog(parent)
{
    BuildControls();
}

CSettingsDialog::~CSettingsDialog() = default;

void CSettingsDialog::BuildControls()
{
    setWindowTitle(QStringLiteral("Settings"));
    setModal(true);

    m_pEditContrast = MakeEdit(this, Qt::AlignCenter);
    m_pEditBrightness = MakeEdit(this, Qt::AlignCenter);
    m_pEditThreadPriority = MakeEdit(this, Qt::AlignCenter);
    m_pEditMCPercent = MakeEdit(this, Qt::AlignLeft | Qt::AlignVCenter);
    for (CSpinButtonCtrl* spin :
         {&m_spinMCPercent, &m_spinThreadPriority, &m_spinContrast, &m_spinBrightness})
        spin->setParent(this);

    const char* methods[3] = {"Full compression", "Fast compression", "M.C."};
    const char* sizes[3] = {"Original size", "Double original size", "Half original size"};
    m_pMethodGroup = new QButtonGroup(this);
    m_pSizeGroup = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        m_pRadioMethod[i] = new QRadioButton(QString::fromLatin1(methods[i]), this);
        m_pRadioSize[i] = new QRadioButton(QString::fromLatin1(sizes[i]), this);
        m_pMethodGroup->addButton(m_pRadioMethod[i], i);
        m_pSizeGroup->addButton(m_pRadioSize[i], i);
    }

    m_pOK = new QPushButton(QStringLiteral("OK"), this);
    m_pCancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_pOK->setDefault(true);
    connect(m_pOK, &QPushButton::clicked, this, &CSettingsDialog::accept);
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

bool CSettingsDialog::DoDataExchange(bool bSaveAndValidate)
{
    if (!bSaveAndValidate) {
        LoadRadioGroup(m_pMethodGroup, m_pRadioMethod, m_settings.m_nMethod);
        LoadRadioGroup(m_pSizeGroup, m_pRadioSize, m_settings.m_nSizeChoice);
        m_pEditBrightness->setText(QString::number(m_settings.m_nBrightnessBits));
        m_pEditContrast->setText(QString::number(m_settings.m_nContrastBits));
        m_pEditThreadPriority->setText(QString::number(m_settings.m_nThreadPriority));
        m_pEditMCPercent->setText(QString::number(m_settings.m_nMCPercent));
        return true;
    }
    m_settings.m_nMethod = StoreRadioGroup(m_pRadioMethod);
    m_settings.m_nSizeChoice = StoreRadioGroup(m_pRadioSize);
    return StoreInt(m_pEditBrightness, m_settings.m_nBrightnessBits, 7, 8) &&
           StoreInt(m_pEditContrast, m_settings.m_nContrastBits, 5, 6) &&
           StoreInt(m_pEditThreadPriority, m_settings.m_nThreadPriority, 7, 8) &&
           StoreInt(m_pEditMCPercent, m_settings.m_nMCPercent, 10, 100);
}

void CSettingsDialog::OnInitDialog()
{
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
    m_pOK->setFocus(Qt::OtherFocusReason);
}

int CSettingsDialog::DoModal()
{
    OnInitDialog();
    return exec();
}

void CSettingsDialog::accept()
{
    if (DoDataExchange(true))
        QDialog::accept();
}
