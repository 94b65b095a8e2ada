# The serial bus master, its crash safety and the bus emulator over a pseudo-terminal.
palisade_add_test(test_serial_adapter SOURCES test_serial_adapter.cpp LIBS palisade_serial GTest::gtest_main)
