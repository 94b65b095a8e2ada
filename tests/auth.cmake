palisade_add_test(test_sha1 SOURCES test_sha1.cpp LIBS palisade_auth GTest::gtest_main)
palisade_add_test(test_auth_text SOURCES test_auth_text.cpp LIBS palisade_auth GTest::gtest_main)
palisade_add_test(test_auth_protocol SOURCES test_auth_protocol.cpp LIBS palisade_auth palisade_sim GTest::gtest_main)
