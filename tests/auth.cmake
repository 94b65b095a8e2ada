palisade_add_test(test_sha1 SOURCES test_sha1.cpp LIBS palisade_auth GTest::gtest_main)
palisade_add_test(test_auth_text SOURCES test_auth_text.cpp LIBS palisade_auth GTest::gtest_main)
palisade_add_test(test_auth_protocol SOURCES test_auth_protocol.cpp LIBS palisade_auth palisade_sim GTest::gtest_main)
if(PALISADE_BUILD_UI)
    palisade_add_test(test_auth_pages SOURCES test_auth_pages.cpp
        LIBS palisade_ui palisade_auth palisade_sim palisade_widget_test_main Qt6::Test)
endif()
palisade_add_test(test_outcome_texts SOURCES test_outcome_texts.cpp LIBS palisade_auth palisade_memory GTest::gtest_main)
palisade_add_test(test_key_derivation SOURCES test_key_derivation.cpp LIBS palisade_auth palisade_sim GTest::gtest_main)
