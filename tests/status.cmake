palisade_add_test(test_status SOURCES test_status.cpp LIBS palisade_memory GTest::gtest_main)
palisade_add_test(test_status_bench SOURCES test_status_bench.cpp LIBS palisade_memory palisade_sim GTest::gtest_main)
