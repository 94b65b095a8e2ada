# The simulated bench: the chip model, the bench adapter, its file and its faults.
find_package(OpenSSL REQUIRED)
palisade_add_test(test_sim_rom SOURCES test_sim_rom.cpp LIBS palisade_sim GTest::gtest_main)
palisade_add_test(test_sim_memory SOURCES test_sim_memory.cpp LIBS palisade_sim GTest::gtest_main)
palisade_add_test(test_sim_auth SOURCES test_sim_auth.cpp LIBS palisade_sim OpenSSL::Crypto GTest::gtest_main)
palisade_add_test(test_sim_id_rom SOURCES test_sim_id_rom.cpp LIBS palisade_sim GTest::gtest_main)
palisade_add_test(test_sim_faults SOURCES test_sim_faults.cpp LIBS palisade_sim palisade_memory GTest::gtest_main)
palisade_add_test(test_sim_bench_file SOURCES test_sim_bench_file.cpp LIBS palisade_sim GTest::gtest_main)
palisade_add_test(test_sim_bench SOURCES test_sim_bench.cpp LIBS palisade_sim GTest::gtest_main)
