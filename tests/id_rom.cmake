# ID ROM programming and inhibit: the image and its text, then the sequences on the simulated bench.
palisade_add_test(test_id_rom SOURCES test_id_rom.cpp LIBS palisade_memory GTest::gtest_main)
palisade_add_test(test_id_rom_bench SOURCES test_id_rom_bench.cpp LIBS palisade_memory palisade_sim GTest::gtest_main)
