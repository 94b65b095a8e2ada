# The simulated bench: a full ROM search over a large bench.
palisade_add_bench(bench_search SOURCES bench_search.cpp LIBS palisade_sim palisade_device)
