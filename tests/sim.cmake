# The simulated bench: the chip model, the bench adapter, its file and its faults.
find_package(OpenSSL REQUIRED)
palisade_add_test(test_sim_rom SOURCES test_sim_rom.cpp LIBS palisade_sim GTest::gtest_main)
