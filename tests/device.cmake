# The bus layer against the simulated bench.
palisade_add_test(test_rom_commands SOURCES test_rom_commands.cpp LIBS palisade_device palisade_sim GTest::gtest_main)
palisade_add_test(test_hex_digits SOURCES test_hex_digits.cpp LIBS palisade_device GTest::gtest_main)
palisade_add_test(test_rom_id SOURCES test_rom_id.cpp LIBS palisade_device GTest::gtest_main)
