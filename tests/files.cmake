palisade_add_test(test_ini_document SOURCES test_ini_document.cpp LIBS palisade_files GTest::gtest_main)
palisade_add_test(test_ini_file SOURCES test_ini_file.cpp LIBS palisade_files GTest::gtest_main)
palisade_add_test(test_files_io SOURCES test_files_io.cpp LIBS palisade_files GTest::gtest_main)
palisade_add_test(test_files_text_encoding SOURCES test_files_text_encoding.cpp LIBS palisade_files
    GTest::gtest_main)
palisade_add_test(test_files_eprom_data_file SOURCES test_files_eprom_data_file.cpp
    LIBS palisade_files GTest::gtest_main)

# The File menu's EPROM commands through the real window.
if(PALISADE_BUILD_UI)
    find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
    palisade_add_test(test_files_eprom_commands SOURCES test_files_eprom_commands.cpp
        LIBS palisade_ui palisade_sim palisade_files palisade_widget_test_main Qt6::Test)
endif()
palisade_add_test(test_files_image_formats SOURCES test_files_image_formats.cpp LIBS palisade_files
    GTest::gtest_main)
