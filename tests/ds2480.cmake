# The line driver (DS2480B) adapter: its driver over a fake port with the chip model behind it,
# the chip model itself, and the end-to-end path over a pseudo-terminal to the emulator.
palisade_add_test(test_ds2480_adapter SOURCES test_ds2480_adapter.cpp
    LIBS palisade_ds2480_emulator GTest::gtest_main)
