# The simulated production line under palisade-cli's batch, in-process on the virtual clock.
palisade_add_test(test_line_batch SOURCES test_line_batch.cpp LIBS palisade_cli palisade_sim palisade_device GTest::gtest_main)
