palisade_add_test(test_status SOURCES test_status.cpp LIBS palisade_memory GTest::gtest_main)
palisade_add_test(test_status_bench SOURCES test_status_bench.cpp LIBS palisade_memory palisade_sim GTest::gtest_main)
if(PALISADE_BUILD_UI)
    find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
    palisade_add_test(test_status_page SOURCES test_status_page.cpp
        LIBS palisade_ui palisade_memory palisade_sim palisade_widget_test_main Qt6::Test)
endif()
