#pragma once
// An up/down stepper tied to an edit (its buddy): the arrows, or the up and down keys in the
// buddy, move the position by one inside the range and write it into the buddy. The position
// stops at the ends of the range; it never wraps around. A number typed into the buddy
// becomes the position the arrows go on from (the dialog checks the typed text on OK).

#include <QWidget>

class QLineEdit;
class QToolButton;

class CSpinButtonCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CSpinButtonCtrl(QWidget* parent = nullptr);

    void SetBuddy(QLineEdit* buddy);
    QLineEdit* GetBuddy() const { return m_pBuddy; }
    void SetRange(int lower, int upper);
    int GetLower() const { return m_nLower; }
    int GetUpper() const { return m_nUpper; }
    void SetPos(int pos);  // clamped to the range; shown in the buddy
    int GetPos() const { return m_nPos; }

    void StepUp() { SetPos(TypedPos() + 1); }
    void StepDown() { SetPos(TypedPos() - 1); }

    QToolButton* UpButton() const { return m_pUp; }
    QToolButton* DownButton() const { return m_pDown; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The buddy's number when it holds one, clamped to the range; else the last position.
    int TypedPos() const;

    QLineEdit* m_pBuddy = nullptr;
    QToolButton* m_pUp = nullptr;
    QToolButton* m_pDown = nullptr;
    int m_nLower = 0;
    int m_nUpper = 100;
    int m_nPos = 0;
};
