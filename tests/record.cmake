# The production record over SQLite files and throw-away PostgreSQL servers.
find_package(PostgreSQL REQUIRED)
find_package(SQLite3 REQUIRED)

# A station as a separate process, for the tests of several stations and of kill -9.
add_executable(record_station record_station.cpp)
target_link_libraries(record_station PRIVATE palisade_record)

palisade_add_test(test_record SOURCES test_record.cpp LIBS palisade_record PostgreSQL::PostgreSQL GTest::gtest_main)
target_compile_definitions(test_record PRIVATE RECORD_STATION="$<TARGET_FILE:record_station>")
add_dependencies(test_record record_station)

palisade_add_test(test_record_failures SOURCES test_record_failures.cpp
                  LIBS palisade_record PostgreSQL::PostgreSQL SQLite::SQLite3 GTest::gtest_main)
palisade_add_test(test_record_texts SOURCES test_record_texts.cpp LIBS palisade_record palisade_device GTest::gtest_main)
