# ID ROM programming and inhibit: the image and its text, then the sequences on the simulated bench.
palisade_add_test(test_id_rom SOURCES test_id_rom.cpp LIBS palisade_memory GTest::gtest_main)
palisade_add_test(test_id_rom_bench SOURCES test_id_rom_bench.cpp LIBS palisade_memory palisade_sim GTest::gtest_main)
if(PALISADE_BUILD_UI)
    find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
    palisade_add_test(test_id_rom_ui SOURCES test_id_rom_ui.cpp
        LIBS palisade_ui palisade_sim palisade_widget_test_main Qt6::Test)
endif()
