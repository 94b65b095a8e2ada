#pragma once

#include "device/adapter.h"
#include "device/clock.h"

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace palisade {

// An adapter choice that cannot be honoured: unknown kind, a bench file that cannot be read, a
// port that cannot be described. what() is the whole message for the user.
class AdapterChoiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the user chose (PALISADE_ADAPTER and PALISADE_TRACE, or the command line's options).
struct AdapterOptions {
    std::string adapterChoice; // "", "sim", "sim:FILE", "serial:PORT": see AdapterRegistry::create
    std::string traceFile;     // empty: no trace
};

// Adapter kinds by name ("sim", "serial"); each builds its adapter from the text after "kind:".
class AdapterRegistry {
public:
    using Factory = std::function<std::unique_ptr<Adapter>(const std::string& argument, Clock& clock)>;

    // `forms` describes the choices the kind accepts, for the message about a choice with nothing
    // after its colon; a kind without one gets the empty argument.
    void add(const std::string& kind, Factory factory, std::string forms = {});
    // `choice` is "kind" or "kind:argument"; empty means the default simulated bench.
    // Throws AdapterChoiceError.
    std::unique_ptr<Adapter> create(const std::string& choice, Clock& clock) const;

private:
    std::map<std::string, Factory> m_factories;
    std::map<std::string, std::string> m_forms;
};

} // namespace palisade
