# The window: the event-loop clock's waits, start-up to the shown main window, and closing it
# during a device action to the end of the process.
if(PALISADE_BUILD_UI)
    find_package(Qt6 REQUIRED COMPONENTS Widgets)
    palisade_add_bench(bench_ui_clock SOURCES bench_ui_clock.cpp LIBS palisade_ui)
    palisade_add_bench(bench_ui_startup SOURCES bench_ui_startup.cpp LIBS palisade_ui palisade_adapters)
    palisade_add_bench(bench_close_to_exit SOURCES bench_close_to_exit.cpp LIBS palisade_ui palisade_sim)
endif()
