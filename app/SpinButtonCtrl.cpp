/*
 * A button click and an Up or Down key caught on its way to the buddy both end in SetPos, which
 * clamps, stores and writes the text back. Each step starts from TypedPos, so a number in the edit
 * wins over m_nPos. SetRange leaves the stored position as it is, so the range is set before the
 * position.
 */
#include "SpinButtonCtrl.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

CSpinButtonCtrl::CSpinButtonCtrl(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_pUp = new QToolButton(this);
    m_pDown = new QToolButton(this);
    for (QToolButton* button : {m_pUp, m_pDown}) {
        button->setArrowType(button == m_pUp ? Qt::UpArrow : Qt::DownArrow);
        button->setAutoRepeat(true);
        button->setFocusPolicy(Qt::NoFocus);  // the keyboard works through the buddy
        button->setFixedSize(16, 11);
        layout->addWidget(button);
    }
    connect(m_pUp, &QToolButton::clicked, this, &CSpinButtonCtrl::StepUp);
    connect(m_pDown, &QToolButton::clicked, this, &CSpinButtonCtrl::StepDown);
}

void CSpinButtonCtrl::SetBuddy(QLineEdit* buddy)
{
    if (m_pBuddy)
        m_pBuddy->removeEventFilter(this);
    m_pBuddy = buddy;
    if (m_pBuddy)
        m_pBuddy->installEventFilter(this);
}

void CSpinButtonCtrl::SetRange(int lower, int upper)
{
    // Ends given in either order are sorted, because std::clamp needs the lower one first.
    m_nLower = std::min(lower, upper);
    m_nUpper = std::max(lower, upper);
}

void CSpinButtonCtrl::SetPos(int pos)
{
    m_nPos = std::clamp(pos, m_nLower, m_nUpper);
    if (m_pBuddy)
        m_pBuddy->setText(QString::number(m_nPos));
}

int CSpinButtonCtrl::TypedPos() const
{
    bool ok = false;
    const int typed = m_pBuddy ? m_pBuddy->text().trimmed().toInt(&ok, 10) : 0;
    // With the range 0..100, a typed 250 counts as 100, so a step down gives 99; empty text or
    // "abc" steps from m_nPos.
    return ok ? std::clamp(typed, m_nLower, m_nUpper) : m_nPos;
}

bool CSpinButtonCtrl::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pBuddy && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            key == Qt::Key_Up ? StepUp() : StepDown();
            // Consumed here, so the edit itself never sees the key.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
