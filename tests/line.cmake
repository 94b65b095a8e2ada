# The simulated production line under palisade-cli's batch, in-process on the virtual clock.
find_package(SQLite3 REQUIRED)
palisade_add_test(test_line_batch SOURCES test_line_batch.cpp
    LIBS palisade_cli palisade_sim palisade_device palisade_record palisade_auth SQLite::SQLite3 GTest::gtest_main)
# The same batch as separate processes on real time: signals, kill -9 at any instant, two stations
# on one SQLite file and one throw-away PostgreSQL server, over the simulated bench and the bus
# emulators.
find_package(PostgreSQL REQUIRED)
find_package(nlohmann_json REQUIRED)
palisade_add_test(test_batch_processes SOURCES test_batch_processes.cpp
    LIBS palisade_line_driver_emulator palisade_bus_emulator palisade_sim palisade_record PostgreSQL::PostgreSQL
         nlohmann_json::nlohmann_json GTest::gtest_main)
target_compile_definitions(test_batch_processes PRIVATE PALISADE_CLI="$<TARGET_FILE:palisade-cli>")
add_dependencies(test_batch_processes palisade-cli)
