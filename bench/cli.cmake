# palisade-cli's commands in real time: a full read on the simulated bench and over the bus
# emulator, and a write of k blocks against its k pulses.
palisade_add_bench(bench_cli SOURCES bench_cli.cpp LIBS palisade_cli palisade_adapters palisade_bus_emulator)
# What the production record adds to a chip's time in batch, on SQLite and PostgreSQL.
find_package(PostgreSQL REQUIRED)
palisade_add_bench(bench_batch SOURCES bench_batch.cpp LIBS palisade_cli palisade_sim PostgreSQL::PostgreSQL)
target_include_directories(bench_batch PRIVATE ${PROJECT_SOURCE_DIR}/tests)
