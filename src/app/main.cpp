#include "TerminationSignals.h"
#include "VantrelApplication.h"
#include "fVantrel.h"

int main(int argc, char** argv) {
    TVantrelApplication app(argc, argv);
    TfVantrel window(QCoreApplication::arguments());
    CloseOnTerminationSignals(&window);
    window.show();
    app.exec();
    return 0;
}
