#include "ui/application.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    return palisade::ui::runPalisade(app);
}
