#include "app/standard_adapters.h"
#include "ui/application.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    palisade::AdapterRegistry registry;
    palisade::registerStandardAdapters(registry);
    return palisade::ui::runPalisade(app, registry, palisade::adapterOptionsFromEnvironment());
}
