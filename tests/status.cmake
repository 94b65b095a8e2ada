palisade_add_test(test_status SOURCES test_status.cpp LIBS palisade_memory GTest::gtest_main)
