# palisade-cli, run as a user runs it: the binary on bench files and over the bus emulator; and
# the command line run in-process for its reports. One executable per subject, like the commands.
foreach(subject cli cli_usage cli_results cli_device)
    palisade_add_test(test_${subject} SOURCES test_${subject}.cpp
                      LIBS palisade_cli palisade_bus_emulator palisade_sim palisade_files GTest::gtest_main)
    target_compile_definitions(test_${subject} PRIVATE PALISADE_CLI="$<TARGET_FILE:palisade-cli>"
                                                       PALISADE_VERSION="${PROJECT_VERSION}")
    add_dependencies(test_${subject} palisade-cli)
endforeach()
