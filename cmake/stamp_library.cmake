# cmake -DQEL=<qel> -DLIBRARY=<file> [-DEMULATOR=<runner>] -DSTAMP=<file> -P stamp_library.cmake
#
# Gives LIBRARY an integrity trailer unless it already carries a valid one, then
# touches STAMP. qel loads the library it checks, so the check is the library's own.
execute_process(COMMAND ${EMULATOR} ${QEL} --library ${LIBRARY} integrity verify ${LIBRARY}
                RESULT_VARIABLE verified OUTPUT_QUIET ERROR_QUIET)
if(NOT verified EQUAL 0)
  execute_process(COMMAND ${EMULATOR} ${QEL} --library ${LIBRARY} integrity sign ${LIBRARY}
                  RESULT_VARIABLE signed OUTPUT_QUIET)
  if(NOT signed EQUAL 0)
    message(FATAL_ERROR "qel integrity sign ${LIBRARY} failed (${signed})")
  endif()
endif()
file(TOUCH ${STAMP})
