#include "device/adapter_registry.h"

namespace palisade {

void AdapterRegistry::add(const std::string& kind, Factory factory) {
    m_factories[kind] = std::move(factory);
}

std::unique_ptr<Adapter> AdapterRegistry::create(const std::string& choice, Clock& clock) const {
    const std::string text = choice.empty() ? std::string("sim") : choice;
    const auto colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    const std::string argument = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    const auto it = m_factories.find(kind);
    if (it == m_factories.end()) {
        std::string known;
        for (const auto& [name, factory] : m_factories) {
            known += (known.empty() ? "" : ", ") + name;
        }
        throw AdapterChoiceError("Unknown adapter \"" + kind +
                                 "\"; known kinds: " + known + ".");
    }
    return it->second(argument, clock);
}

} // namespace palisade
