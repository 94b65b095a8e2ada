# The window: the event-loop clock's waits, and start-up to the shown main window.
if(PALISADE_BUILD_UI)
    find_package(Qt6 REQUIRED COMPONENTS Widgets)
    palisade_add_bench(bench_ui_clock SOURCES bench_ui_clock.cpp LIBS palisade_ui)
    palisade_add_bench(bench_ui_startup SOURCES bench_ui_startup.cpp LIBS palisade_ui palisade_adapters)
endif()
