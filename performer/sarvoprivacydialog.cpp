/*
 * Builds a modal notice of fixed size and turns its check box into a flag for the caller. Each
 * toggle goes through showDialogTicked into m_showAgain, while Ok merely ends the dialog. The flag
 * lives in the dialog, so it must be read before the dialog is destroyed.
 */
#include "performer/sarvoprivacydialog.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>

// Passing the hints to the constructor (not setWindowFlags) keeps the dialog's window type:
// without it the dialog would become a plain child widget of its parent.
SarvoPrivacyDialog::SarvoPrivacyDialog(QWidget *parent, bool showAgain)
    : QDialog(parent, Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint)
    , m_showAgain(showAgain)
{
    setFixedSize(400, 320);
    setModal(true);

    auto *frame = new QWidget(this);
    frame->setFixedSize(360, 200);
    frame->move(20, 20);
    auto *notice = new QLabel(frame);
    notice->setFixedSize(360, 200);
    notice->move(0, 0);
    notice->setAlignment(Qt::AlignCenter);
    notice->setStyleSheet(QStringLiteral("color: rgb(240, 240, 240); background-color: "
                                         "rgba(100, 120, 160, 235); border: 1px solid #808000;"));
    notice->setWordWrap(true);
    notice->setMargin(8);
    notice->setText(
        tr("Please be aware that you are about to exchange information via the Internet. To "
           "establish the connection between two parties, Tarnwick temporarily stores your IP "
           "address, name and key that you have chosen to  use with Veltra.\nAll other data is "
           "not personalized and is not stored or managed on a Tarnwick server. Data exchange "
           "between two parties is performed on a peer-to-peer basis."));

    auto *buttonBox = new QDialogButtonBox(this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setGeometry(30, 270, 341, 32);
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Ok);

    // The notice ends at y 220, the box covers 230 to 250 and the buttons start at 270, so nothing
    // overlaps.
    auto *checkBox = new QCheckBox(this);
    checkBox->setObjectName(QStringLiteral("checkBox"));
    checkBox->setGeometry(20, 230, 151, 20);
    // The text is looked up in the "Dialog" translation context, not in this class's own as tr()
    // would do.
    checkBox->setText(QCoreApplication::translate("Dialog", "Don't show again."));
    // The box starts unticked whatever showAgain was; until the first toggle the flag keeps the
    // value passed in.
    checkBox->setChecked(false);

    connect(checkBox, &QCheckBox::toggled, this, &SarvoPrivacyDialog::showDialogTicked);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

void SarvoPrivacyDialog::showDialogTicked(bool ticked)
{
    // The box asks the opposite question, hence the negation: ticking and then unticking gives
    // true.
    m_showAgain = !ticked;
}
