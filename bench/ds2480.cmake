# The line driver's adapter over a pseudo-terminal to the chip's emulator: round trips, read time
# against the wire, the search, pulse widths and the guardian's latency after SIGKILL.
palisade_add_bench(bench_ds2480 SOURCES bench_ds2480.cpp LIBS palisade_ds2480_emulator palisade_bus_emulator palisade_memory)
