#include "device/adapter_registry.h"

namespace palisade {

void AdapterRegistry::add(const std::string& kind, Factory factory, std::string forms) {
    m_factories[kind] = std::move(factory);
    if (!forms.empty()) {
        m_forms[kind] = std::move(forms);
    }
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
    if (const auto forms = m_forms.find(kind);
        colon != std::string::npos && argument.empty() && forms != m_forms.end()) {
        throw AdapterChoiceError("The adapter choice \"" + text +
                                 "\" has nothing after the colon; expected " + forms->second + ".");
    }
    return it->second(argument, clock);
}

} // namespace palisade
