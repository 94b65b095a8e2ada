# palisade-cli's commands in real time: a full read on the simulated bench and over the bus
# emulator, and a write of k blocks against its k pulses.
palisade_add_bench(bench_cli SOURCES bench_cli.cpp LIBS palisade_cli palisade_adapters palisade_bus_emulator)
