# The production record's cost per chip on SQLite and on a throw-away PostgreSQL server.
find_package(PostgreSQL REQUIRED)
palisade_add_bench(bench_record SOURCES bench_record.cpp LIBS palisade_record PostgreSQL::PostgreSQL)
target_include_directories(bench_record PRIVATE ${PROJECT_SOURCE_DIR}/tests)
