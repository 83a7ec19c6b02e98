# The test support that needs no test framework, for the tests and the fuzz
# targets alike: temporary folders in the process's parent folder, and key
# folders made in them. Included by tests/support and by fuzz/cipher (a fuzz
# build has no tests); whichever comes first defines the libraries.
if(NOT TARGET velmarix_test_keys)
  add_library(velmarix_test_folders STATIC ${CMAKE_CURRENT_LIST_DIR}/temp_parent.cc)
  target_include_directories(velmarix_test_folders PUBLIC ${PROJECT_SOURCE_DIR})

  add_library(velmarix_test_keys STATIC ${CMAKE_CURRENT_LIST_DIR}/key_fixture.cc)
  target_link_libraries(velmarix_test_keys PUBLIC velmarix_services velmarix_test_folders)
endif()
