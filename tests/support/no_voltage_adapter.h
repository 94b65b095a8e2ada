#pragma once

#include "device/forwarding_adapter.h"

namespace palisade::testing_support {

// The adapter it wraps, less the programming-voltage switch: what a converter without one looks
// like to the pages, so that every programming action can be shown to stop before sending anything.
class NoVoltageAdapter final : public ForwardingAdapter {
public:
    using ForwardingAdapter::ForwardingAdapter;
    bool canProgram() const override { return false; }
};

} // namespace palisade::testing_support
