# The simulated bench: a full ROM search over a large bench.
palisade_add_bench(bench_search SOURCES bench_search.cpp LIBS palisade_sim palisade_device)
# Loading and writing back a bench file of many devices.
palisade_add_bench(bench_bench_file SOURCES bench_bench_file.cpp LIBS palisade_sim palisade_device)
