# The serial bus master, its crash safety and the bus emulator over a pseudo-terminal.
palisade_add_test(test_serial_adapter SOURCES test_serial_adapter.cpp LIBS palisade_serial GTest::gtest_main)
palisade_add_test(test_serial_end_to_end SOURCES test_serial_end_to_end.cpp
    LIBS palisade_bus_emulator palisade_memory palisade_auth GTest::gtest_main)
palisade_add_test(test_serial_emulator SOURCES test_serial_emulator.cpp
    LIBS palisade_bus_emulator GTest::gtest_main)
target_compile_definitions(test_serial_emulator PRIVATE PALISADE_BUS_EMULATOR="$<TARGET_FILE:palisade-bus-emulator>")
add_dependencies(test_serial_emulator palisade-bus-emulator)
# The pulse guardian on its own, and over the emulator's side channel and a terminal given modem lines.
palisade_add_test(test_serial_guardian SOURCES test_serial_guardian.cpp LIBS palisade_bus_emulator GTest::gtest_main)
palisade_add_test(test_serial_vpp_safety SOURCES test_serial_vpp_safety.cpp LIBS palisade_serial GTest::gtest_main)
# One contract for every driver: the bench, the serial master on the emulator, the trace, none.
palisade_add_test(test_driver_contract SOURCES test_driver_contract.cpp
    LIBS palisade_bus_emulator palisade_line_driver_emulator GTest::gtest_main)
# Failures after start-up: the serial link lost mid-transaction, the trace unable to open or write.
palisade_add_test(test_transport_failures SOURCES test_transport_failures.cpp
    LIBS palisade_serial palisade_memory palisade_sim GTest::gtest_main)
