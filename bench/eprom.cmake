# The DATA page: a full EPROM read through the real window, in real time.
if(PALISADE_BUILD_UI)
    find_package(Qt6 REQUIRED COMPONENTS Widgets)
    palisade_add_bench(bench_data_page_read SOURCES bench_data_page_read.cpp LIBS palisade_ui palisade_sim)
endif()
