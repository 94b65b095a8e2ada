palisade_add_test(test_ini_document SOURCES test_ini_document.cpp LIBS palisade_files GTest::gtest_main)
palisade_add_test(test_ini_file SOURCES test_ini_file.cpp LIBS palisade_files GTest::gtest_main)
palisade_add_test(test_files_io SOURCES test_files_io.cpp LIBS palisade_files GTest::gtest_main)
palisade_add_test(test_files_eprom_data_file SOURCES test_files_eprom_data_file.cpp
    LIBS palisade_files GTest::gtest_main)
