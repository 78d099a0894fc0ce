// The baseline of the idle measurement: a bare Qt window of the performer window's size that
// does nothing, so the script can set the program's CPU time beside what merely showing a
// window costs on the same display.
#include <QApplication>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(992, 586);
    window.setWindowTitle(QStringLiteral("bare window"));
    window.show();
    return app.exec();
}
