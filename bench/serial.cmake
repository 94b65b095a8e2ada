# The serial adapter over a pseudo-terminal to the bus emulator: round trips and time per page.
palisade_add_bench(bench_serial SOURCES bench_serial.cpp LIBS palisade_bus_emulator palisade_memory)
