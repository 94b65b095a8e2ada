# One device action at a time, whatever the window's inputs: a table of inputs during an action,
# and a seeded monkey over every page.
if(PALISADE_BUILD_UI)
    find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
    palisade_add_test(test_device_actions
        SOURCES test_device_actions.cpp test_ui_monkey.cpp
        LIBS palisade_ui palisade_sim palisade_widget_test_main Qt6::Test
    )
endif()
