# The EPROM data files: opening and saving in memory, and the largest file that is read.
palisade_add_bench(bench_files_ini SOURCES bench_files_ini.cpp LIBS palisade_files)
