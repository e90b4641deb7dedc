// tyx-gui: the interactive desktop program.
#include "TYXApp.h"
#include "UiProbe.h"
#include "UiSeam.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    // Installed before InitInstance so that messages raised during start-up already appear as
    // boxes; the sink needs the application object above.
    ui::InstallMessageBoxSink();
    CTYXApp app;
    if (!app.InitInstance(QCoreApplication::arguments().mid(1)))
        return 1;
    CUiProbe::StartIfAsked(&application);
    return QApplication::exec();
}
