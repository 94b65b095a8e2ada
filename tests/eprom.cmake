# EPROM reading and programming (DATA page), hex byte entry.
palisade_add_test(test_hex_byte SOURCES test_hex_byte.cpp LIBS palisade_memory GTest::gtest_main)
palisade_add_test(test_eprom SOURCES test_eprom.cpp LIBS palisade_memory palisade_sim GTest::gtest_main)
palisade_add_test(test_eprom_plan SOURCES test_eprom_plan.cpp LIBS palisade_memory GTest::gtest_main)

if(PALISADE_BUILD_UI)
    find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
    palisade_add_test(test_data_page SOURCES test_data_page.cpp
        LIBS palisade_ui palisade_memory palisade_sim palisade_widget_test_main Qt6::Test)
endif()
