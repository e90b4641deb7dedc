#pragma once
// The modal Settings dialog and the record it holds. The main frame keeps the one object for
// the life of the program, so the record keeps the last values confirmed with OK. Each
// opening loads the record into the controls; OK stores and validates them one at a time,
// Cancel stores nothing.

#include "CompressionSettings.h"
#include "SpinButtonCtrl.h"

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class CSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit CSettingsDialog(QWidget* parent = nullptr);
    ~CSettingsDialog() override;

    int DoModal();  // loads the controls, runs the dialog, returns QDialog's result

    // Loads the controls from m_settings, or stores them into it (with validation). A failed
    // store has shown its message and put the focus on the failing edit; the fields stored
    // before it keep their new values.
    bool DoDataExchange(bool bSaveAndValidate);
    void OnInitDialog();  // loads the controls and sets the steppers' ranges and positions

    CSpinButtonCtrl m_spinMCPercent;
    CSpinButtonCtrl m_spinThreadPriority;
    CSpinButtonCtrl m_spinContrast;
    CSpinButtonCtrl m_spinBrightness;
    CSpinButtonCtrl m_spinQuality;
    CSpinButtonCtrl m_spinEffort;
    CSpinButtonCtrl m_spinAlphaQuality;
    CompressionSettings m_settings;

    // Controls, named after what they show (tests reach them directly).
    QLineEdit* m_pEditContrast = nullptr;
    QLineEdit* m_pEditBrightness = nullptr;
    QLineEdit* m_pEditThreadPriority = nullptr;
    QLineEdit* m_pEditMCPercent = nullptr;
    QRadioButton* m_pRadioMethod[3] = {};  // "Full compression", "Fast compression", "M.C."
    QRadioButton* m_pRadioSize[4] = {};    // "Original size", "Double", "Half", "Four times"
    // The code format and, for the adaptive code, what it is encoded for.
    QRadioButton* m_pRadioFormat[2] = {};      // "Fixed grid", "Adaptive"
    QRadioButton* m_pRadioTarget[3] = {};      // "Quality :", "Bits per pixel :", "PSNR :"
    QLineEdit* m_pEditQuality = nullptr;       // 0..100, typed or through its stepper
    QLineEdit* m_pEditBitsPerPixel = nullptr;  // typed: a number, 0.05..8
    QLineEdit* m_pEditPsnr = nullptr;          // typed: a number of dB, 10..99
    QLabel* m_pLabelEffort = nullptr;          // "Effort :"
    QLineEdit* m_pEditEffort = nullptr;        // 1..9, typed or through its stepper
    QLabel* m_pLabelChroma = nullptr;          // "Chroma :"
    QComboBox* m_pComboChroma = nullptr;       // 4:2:0, 4:4:4
    QLabel* m_pLabelTune = nullptr;            // "Tuning :"
    QComboBox* m_pComboTune = nullptr;         // perceptual, PSNR
    QCheckBox* m_pCheckGrey = nullptr;         // a colour picture's luma only
    // What is kept of a whole picture.
    QLabel* m_pLabelDepth = nullptr;            // "Depth :"
    QComboBox* m_pComboDepth = nullptr;         // the source's, 8, 10, 12 bits
    QLabel* m_pLabelAlphaQuality = nullptr;     // "Alpha quality :"
    QLineEdit* m_pEditAlphaQuality = nullptr;   // 0..100, typed or through its stepper
    QCheckBox* m_pCheckLossless = nullptr;      // every sample kept exactly
    QCheckBox* m_pCheckKeepMetadata = nullptr;  // colour profile, EXIF, XMP
    // The labels of the fixed grid's fields (off with its fields while the adaptive code is
    // chosen).
    QLabel* m_pLabelContrast = nullptr;
    QLabel* m_pLabelBrightness = nullptr;
    QLabel* m_pLabelMethod = nullptr;
    QPushButton* m_pOK = nullptr;
    QPushButton* m_pCancel = nullptr;

public slots:
    void accept() override;  // OK: store and validate; stays open on a failure

private:
    void BuildControls();
    QWidget* BuildFormatControls();
    void EnableTargetControls();  // the controls of the chosen format on, the other's off
    QButtonGroup* m_pMethodGroup = nullptr;
    QButtonGroup* m_pSizeGroup = nullptr;
    QButtonGroup* m_pFormatGroup = nullptr;
    QButtonGroup* m_pTargetGroup = nullptr;
};
