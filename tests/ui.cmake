# The window's tests: widgets driven with QTest on the offscreen platform, on the simulated bench.
if(PALISADE_BUILD_UI)
    find_package(Qt6 REQUIRED COMPONENTS Widgets Test)

    # The main every widget test shares (see support/widget_test_main.cpp).
    add_library(palisade_widget_test_main OBJECT support/widget_test_main.cpp)
    target_link_libraries(palisade_widget_test_main PUBLIC Qt6::Widgets GTest::gtest)

    palisade_add_test(test_ui
        SOURCES
            test_application.cpp
            test_event_loop_clock.cpp
            test_form2.cpp
            test_frm_about.cpp
            test_help_topics.cpp
            test_rom_command_page.cpp
            test_ui_context.cpp
            test_ui_helpers.cpp
        LIBS palisade_ui palisade_adapters palisade_sim palisade_widget_test_main Qt6::Test
    )
endif()
