# The line driver's adapter over a pseudo-terminal to the chip's emulator: round trips, read time
# against the wire, the search, pulse widths and the guardian's latency after SIGKILL.
palisade_add_bench(bench_line_driver SOURCES bench_line_driver.cpp LIBS palisade_line_driver_emulator palisade_bus_emulator palisade_memory)
