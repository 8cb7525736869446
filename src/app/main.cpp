#include <QStringList>

#include "TerminationSignals.h"
#include "VantrelApplication.h"
#include "fVantrel.h"

int main(int argc, char** argv) {
    // Every argument is the program's own: Qt would otherwise take "-reverse", "-style" and the like
    // out of the list, even where they are the value of an option such as "-t".
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    int qtArgc = 1;
    TVantrelApplication app(qtArgc, argv);
    TfVantrel window(arguments);
    CloseOnTerminationSignals(&window);
    window.show();
    app.exec();
    return 0;
}
