# cmake -DQEL=<qel> | -DQEL_STAMP=<qel-stamp> -DLIBRARY=<file> [-DEMULATOR=<runner>] -DSTAMP=<file>
#       -P stamp_library.cmake
#
# Gives LIBRARY an integrity trailer unless it already carries a valid one, then
# touches STAMP. qel loads the library it checks, so the check is the library's own.
# With -DQEL_STAMP=<qel-stamp> instead of -DQEL, the trailer tool of the Windows build
# does the same (it checks through the library beside it).
if(QEL_STAMP)
  set(verify_command ${EMULATOR} ${QEL_STAMP} verify ${LIBRARY})
else()
  set(verify_command ${EMULATOR} ${QEL} --library ${LIBRARY} integrity verify ${LIBRARY})
  set(sign_command ${EMULATOR} ${QEL} --library ${LIBRARY} integrity sign ${LIBRARY})
endif()
execute_process(COMMAND ${verify_command} RESULT_VARIABLE verified OUTPUT_QUIET ERROR_QUIET)
if(NOT verified EQUAL 0 AND QEL_STAMP)
  # qel-stamp runs with the very DLL it stamps loaded, and Windows refuses to replace
  # a DLL in use: it signs a copy, which replaces the original once the tool is gone.
  file(COPY_FILE ${LIBRARY} ${LIBRARY}.stamping)
  execute_process(COMMAND ${EMULATOR} ${QEL_STAMP} sign ${LIBRARY}.stamping RESULT_VARIABLE signed OUTPUT_QUIET)
  if(NOT signed EQUAL 0)
    file(REMOVE ${LIBRARY}.stamping)
    message(FATAL_ERROR "qel-stamp sign ${LIBRARY} failed (${signed})")
  endif()
  file(RENAME ${LIBRARY}.stamping ${LIBRARY})
elseif(NOT verified EQUAL 0)
  execute_process(COMMAND ${sign_command} RESULT_VARIABLE signed OUTPUT_QUIET)
  if(NOT signed EQUAL 0)
    message(FATAL_ERROR "integrity sign ${LIBRARY} failed (${signed})")
  endif()
endif()
file(TOUCH ${STAMP})
