#pragma once

#include <QWidget>

class QTabWidget;
class SarvoArtAudioProcess;

// The view laid over the video area: the configuration page and the privacy notice, as
// two tabs. GUI thread.
class SarvoArtSetupView : public QWidget
{
    Q_OBJECT

public:
    SarvoArtSetupView(QWidget *parent, SarvoArtAudioProcess *process);

    QTabWidget *tabs() const { return m_tabs; }

private:
    QTabWidget *m_tabs;
};
