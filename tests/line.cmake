# The simulated production line under palisade-cli's batch, in-process on the virtual clock.
find_package(SQLite3 REQUIRED)
palisade_add_test(test_line_batch SOURCES test_line_batch.cpp
    LIBS palisade_cli palisade_sim palisade_device palisade_record palisade_auth SQLite::SQLite3 GTest::gtest_main)
