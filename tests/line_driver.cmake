# The line driver adapter: its driver over a fake port with the chip model behind it,
# the chip model itself, and the end-to-end path over a pseudo-terminal to the emulator.
palisade_add_test(test_line_driver_adapter SOURCES test_line_driver_adapter.cpp
    LIBS palisade_line_driver_emulator GTest::gtest_main)
palisade_add_test(test_line_driver_end_to_end SOURCES test_line_driver_end_to_end.cpp
    LIBS palisade_line_driver_emulator palisade_bus_emulator palisade_memory GTest::gtest_main)
target_compile_definitions(test_line_driver_end_to_end PRIVATE PALISADE_BUS_EMULATOR="$<TARGET_FILE:palisade-bus-emulator>")
add_dependencies(test_line_driver_end_to_end palisade-bus-emulator)
palisade_add_test(test_serial_port_listing SOURCES test_serial_port_listing.cpp LIBS palisade_serial GTest::gtest_main)
palisade_add_test(test_cli_adapters SOURCES test_cli_adapters.cpp
    LIBS palisade_line_driver_emulator palisade_cli GTest::gtest_main)
target_compile_definitions(test_cli_adapters PRIVATE PALISADE_CLI="$<TARGET_FILE:palisade-cli>")
add_dependencies(test_cli_adapters palisade-cli)
palisade_add_test(test_standard_adapters SOURCES test_standard_adapters.cpp LIBS palisade_adapters palisade_sim GTest::gtest_main)
