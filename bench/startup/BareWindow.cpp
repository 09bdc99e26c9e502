// The floor of the start-up figures: a bare Qt Widgets main window, shown as
// soon as the application object exists, then the event loop. Nothing else.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare window"));
    window.resize(640, 480);
    window.show();
    return QApplication::exec();
}
