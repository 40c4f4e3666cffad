# The qel program run on real files by shell scripts; disk_reference gives what the
# sector tables produce when called directly.
if(NOT TARGET qel)
  return()
endif()
add_executable(disk_reference ${CMAKE_CURRENT_LIST_DIR}/disk_reference.cpp)
target_include_directories(disk_reference PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(disk_reference PRIVATE qel_build_flags ${CMAKE_DL_LIBS})

# The scripts are the suite's longest tests and come last by number: a cost makes
# ctest start them first (without timings of an earlier run), so that they do not
# run alone at the end.
set(qel_cli_cost 1000)

if(WIN32)
  # qel.exe under Wine: the scripts run the Windows programs through wrappers that
  # start them under the cross-compiling emulator, and leave out (on_wine in lib.sh)
  # what is POSIX only: permission bits, terminals, descriptors beyond the standard
  # three, POSIX signals. disk.sh and disk_kill.sh kill qel.exe, started by wine
  # itself (QEL_EXE), with SIGKILL, which ends the Windows process as a crash would.
  # Not run here: the power-loss test and the key scans (libraries preloaded into a
  # Linux qel), the secrets scans (gdb) and disk mount (FUSE).
  string(REPLACE ";" " " qel_wine_emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  foreach(program qel disk_reference)
    set(qel_wrapper ${CMAKE_CURRENT_BINARY_DIR}/wine-${program})
    file(GENERATE OUTPUT ${qel_wrapper}
         CONTENT "#!/bin/sh\nexec ${qel_wine_emulator} \"$<TARGET_FILE:${program}>\" \"$@\"\n"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
  foreach(script round_trips disk bad_input chunked help disk_kill)
    add_test(NAME cli.${script} COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/${script}.sh)
    set_tests_properties(cli.${script} PROPERTIES TIMEOUT 900 COST ${qel_cli_cost} ENVIRONMENT
      "QEL=${CMAKE_CURRENT_BINARY_DIR}/wine-qel;QEL_ON_WINE=1;QEL_EXE=$<TARGET_FILE:qel>;WINEPREFIX=${PROJECT_BINARY_DIR}/wineprefix;QEL_LIBRARY_FILE=$<TARGET_FILE:QelDynamicCrypto>;DISK_REFERENCE=${CMAKE_CURRENT_BINARY_DIR}/wine-disk_reference")
  endforeach()
  return()
endif()

# A power loss for the crash tests, preloaded into qel (power_loss.c says what it
# models). Not instrumented by the sanitizers: it only stands in for the disk.
add_library(power_loss MODULE ${CMAKE_CURRENT_LIST_DIR}/power_loss.c)
target_compile_options(power_loss PRIVATE -Wall -Wextra $<$<BOOL:${QEL_WERROR}>:-Werror>)
target_link_libraries(power_loss PRIVATE ${CMAKE_DL_LIBS})
# Counts the copies of a key left in qel's memory at exit (key_scan.c).
add_library(key_scan MODULE ${CMAKE_CURRENT_LIST_DIR}/key_scan.c)
target_compile_options(key_scan PRIVATE -Wall -Wextra $<$<BOOL:${QEL_WERROR}>:-Werror>)

foreach(script round_trips disk bad_input chunked secrets help)
  add_test(NAME cli.${script} COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/${script}.sh)
  set_tests_properties(cli.${script} PROPERTIES TIMEOUT 300 COST ${qel_cli_cost} ENVIRONMENT
    "QEL=$<TARGET_FILE:qel>;QEL_LIBRARY_FILE=$<TARGET_FILE:QelDynamicCrypto>;DISK_REFERENCE=$<TARGET_FILE:disk_reference>;QEL_SANITIZE=${QEL_SANITIZE}")
endforeach()

# qel disk mount (where qel was built with FUSE): skipped, with the reason, where
# /dev/fuse, root or the ext4 tools are missing.
get_property(qel_have_fuse GLOBAL PROPERTY QEL_HAVE_FUSE)
if(qel_have_fuse)
  add_executable(disk_view_check ${CMAKE_CURRENT_LIST_DIR}/disk_view_check.cpp)
  target_link_libraries(disk_view_check PRIVATE qel_build_flags Threads::Threads)
  add_test(NAME cli.disk_mount COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/disk_mount.sh)
  set_tests_properties(cli.disk_mount PROPERTIES TIMEOUT 300 COST ${qel_cli_cost} SKIP_RETURN_CODE 77 ENVIRONMENT
    "QEL=$<TARGET_FILE:qel>;DISK_VIEW_CHECK=$<TARGET_FILE:disk_view_check>;QEL_SANITIZE=${QEL_SANITIZE}")
endif()
set_tests_properties(cli.secrets PROPERTIES SKIP_REGULAR_EXPRESSION "skipped:")

# In-place runs killed or cut off by a power loss, then run again.
foreach(script disk_kill disk_power_loss files_and_keys)
  add_test(NAME cli.${script} COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/${script}.sh)
  set_tests_properties(cli.${script} PROPERTIES TIMEOUT 300 COST ${qel_cli_cost} ENVIRONMENT
    "QEL=$<TARGET_FILE:qel>;POWER_LOSS=$<TARGET_FILE:power_loss>;KEY_SCAN=$<TARGET_FILE:key_scan>;QEL_SANITIZE=${QEL_SANITIZE}")
endforeach()
