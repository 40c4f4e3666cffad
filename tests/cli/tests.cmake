# The qel program run on real files by shell scripts; disk_reference gives what the
# sector tables produce when called directly. (qel is built where its POSIX file
# layer runs.)
if(NOT TARGET qel)
  return()
endif()
add_executable(disk_reference ${CMAKE_CURRENT_LIST_DIR}/disk_reference.cpp)
target_include_directories(disk_reference PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(disk_reference PRIVATE qel_build_flags ${CMAKE_DL_LIBS})

foreach(script round_trips disk bad_input chunked secrets)
  add_test(NAME cli.${script} COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/${script}.sh)
  set_tests_properties(cli.${script} PROPERTIES TIMEOUT 300 ENVIRONMENT
    "QEL=$<TARGET_FILE:qel>;QEL_LIBRARY_FILE=$<TARGET_FILE:QelDynamicCrypto>;DISK_REFERENCE=$<TARGET_FILE:disk_reference>")
endforeach()

# qel disk mount (where qel was built with FUSE): skipped, with the reason, where
# /dev/fuse, root or the ext4 tools are missing.
get_property(qel_have_fuse GLOBAL PROPERTY QEL_HAVE_FUSE)
if(qel_have_fuse)
  add_executable(disk_view_check ${CMAKE_CURRENT_LIST_DIR}/disk_view_check.cpp)
  target_link_libraries(disk_view_check PRIVATE qel_build_flags Threads::Threads)
  add_test(NAME cli.disk_mount COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/disk_mount.sh)
  set_tests_properties(cli.disk_mount PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 ENVIRONMENT
    "QEL=$<TARGET_FILE:qel>;DISK_VIEW_CHECK=$<TARGET_FILE:disk_view_check>")
endif()
set_tests_properties(cli.secrets PROPERTIES SKIP_REGULAR_EXPRESSION "skipped:")
