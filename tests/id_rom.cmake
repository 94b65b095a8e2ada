palisade_add_test(test_id_rom SOURCES test_id_rom.cpp LIBS palisade_memory GTest::gtest_main)
