/*
 * Fills a tab widget of the view's fixed size with two pages: the configuration page, which works
 * on the process passed in, and a static page holding one notice. Everything is built once in the
 * constructor and then belongs to the Qt parent tree.
 */
#include "performer/sarvoartsetupview.h"

#include "performer/sarvoconfigview.h"

#include <QLabel>
#include <QTabWidget>

SarvoArtSetupView::SarvoArtSetupView(QWidget *parent, SarvoArtAudioProcess *process)
    : QWidget(parent)
    , m_tabs(new QTabWidget(this))
{
    setStyleSheet(QStringLiteral("background: transparent;"));
    m_tabs->setFixedSize(640, 480);
    m_tabs->move(0, 0);
    m_tabs->setStyleSheet(QStringLiteral(
        "QTabWidget::tab-bar {} QTabBar::tab {background-color: rgba(20, 20, 50, 200); color: "
        "#b9bbc0; padding: 6px;} QTabBar::tab:selected {color: white; background-color: "
        "rgba(20, 50, 20, 200);}"));

    m_tabs->addTab(new SarvoConfigView(process), tr("Config"));

    // Made without a parent because addTab() below takes the page over, as it does the
    // configuration page.
    auto *privacy = new QWidget;
    privacy->setFixedSize(640, 480);
    auto *notice = new QLabel(privacy);
    notice->setFixedSize(400, 300);
    // Centres the 400 by 300 notice on the 640 by 480 page: (640 - 400) / 2 = 120 and (480 - 300)
    // / 2 = 90.
    notice->move(120, 90);
    notice->setAlignment(Qt::AlignCenter);
    notice->setWordWrap(true);
    notice->setMargin(8);
    notice->setStyleSheet(QStringLiteral("color: black; background-color: rgba(100, 120, 160, "
                                         "235); border: 1px solid #808000;"));
    notice->setText(
        tr("Please be aware that you are about to exchange information via the Internet.\nTo "
           "establish the connection between two parties, Tarnwick temporarily stores your IP "
           "address,\nname and key that you have chosen to  use with Veltra.\nAll other data "
           "is not personalized and is not stored or managed on a Tarnwick server.\nData "
           "exchange between two parties is performed on a peer-to-peer basis."));
    m_tabs->addTab(privacy, tr("Privacy"));
}
