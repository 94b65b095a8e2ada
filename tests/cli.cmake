# palisade-cli, run as a user runs it: the binary on bench files and over the bus emulator.
palisade_add_test(test_cli SOURCES test_cli.cpp LIBS palisade_cli palisade_bus_emulator palisade_sim palisade_files GTest::gtest_main)
target_compile_definitions(test_cli PRIVATE PALISADE_CLI="$<TARGET_FILE:palisade-cli>"
                                           PALISADE_VERSION="${PROJECT_VERSION}")
add_dependencies(test_cli palisade-cli)
