#pragma once
// The About box: caption "About TYX", two pictures side by side and an OK button.

#include <QDialog>

class QLabel;
class QPushButton;

class CAboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDialog(QWidget* parent = nullptr);

    QLabel* m_pPicture1 = nullptr;  // 100 x 128
    QLabel* m_pPicture2 = nullptr;  // 160 x 128
    QPushButton* m_pOK = nullptr;
};
