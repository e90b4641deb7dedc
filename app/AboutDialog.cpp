/*
 * Builds a modal box whose widgets are all children of the dialog, so Qt deletes them with it, and
 * whose OK button closes it through accept().
 */
#include "AboutDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

CAboutDialog::CAboutDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About TYX"));
    setModal(true);

    m_pPicture1 = new QLabel(this);
    m_pPicture1->setPixmap(QPixmap(QStringLiteral(":/res/about1.png")));
    m_pPicture2 = new QLabel(this);
    m_pPicture2->setPixmap(QPixmap(QStringLiteral(":/res/about2.png")));
    m_pOK = new QPushButton(QStringLiteral("OK"), this);
    // Enter then presses OK too.
    m_pOK->setDefault(true);
    connect(m_pOK, &QPushButton::clicked, this, &QDialog::accept);

    auto* pictures = new QHBoxLayout;
    pictures->setSpacing(4);
    pictures->addWidget(m_pPicture1, 0, Qt::AlignTop);
    pictures->addWidget(m_pPicture2, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 8);
    layout->addLayout(pictures);
    layout->addWidget(m_pOK, 0, Qt::AlignHCenter);
    // The dialog takes the layout's size hint, so it follows the pictures' sizes and the user
    // cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}
