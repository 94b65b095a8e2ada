#pragma once

#include <coroutine>
#include <exception>
#include <utility>

namespace palisade::sim {

// One function-level transaction of a simulated chip, written as straight-line code that suspends
// at every bus slot it needs. It starts at once (so it has already asked for its first slot when
// the call returns), stops at its end so the device can see that it is over, and owns its frame:
// a bus reset destroys it wherever it stands, as a reset breaks off a real transaction.
class DeviceTask {
public:
    struct promise_type {
        DeviceTask get_return_object() {
            return DeviceTask(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        // Transactions only touch the device's own arrays; an exception here is a bug in the model.
        void unhandled_exception() noexcept { std::terminate(); }
    };

    DeviceTask() = default;
    DeviceTask(const DeviceTask&) = delete;
    DeviceTask& operator=(const DeviceTask&) = delete;
    DeviceTask(DeviceTask&& other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
    DeviceTask& operator=(DeviceTask&& other) noexcept {
        if (this != &other) {
            reset();
            m_handle = std::exchange(other.m_handle, {});
        }
        return *this;
    }
    ~DeviceTask() { reset(); }

    bool running() const { return m_handle && !m_handle.done(); }
    void resume() { m_handle.resume(); }
    void reset() {
        if (m_handle) {
            m_handle.destroy();
            m_handle = {};
        }
    }

private:
    explicit DeviceTask(std::coroutine_handle<promise_type> handle) : m_handle(handle) {}

    std::coroutine_handle<promise_type> m_handle;
};

} // namespace palisade::sim
