# cmake -DSTAMPER=<program|args...> -DLIBRARY=<file> [-DEMULATOR=<runner|args...>] -DSTAMP=<file>
#       -P stamp_library.cmake
#
# Gives LIBRARY an integrity trailer unless it already carries a valid one, then
# touches STAMP. STAMPER takes "verify FILE" and "sign FILE" (qel ... integrity);
# lists are separated by "|".
string(REPLACE "|" ";" stamper "${STAMPER}")
string(REPLACE "|" ";" emulator "${EMULATOR}")
execute_process(COMMAND ${emulator} ${stamper} verify ${LIBRARY}
                RESULT_VARIABLE verified OUTPUT_QUIET ERROR_QUIET)
if(NOT verified EQUAL 0)
  # A copy is stamped and then moved into place: the stamping program may have the
  # library itself loaded (qel on Linux loads the library it is given).
  set(copy ${LIBRARY}.stamping)
  file(COPY_FILE ${LIBRARY} ${copy})
  execute_process(COMMAND ${emulator} ${stamper} sign ${copy} RESULT_VARIABLE signed OUTPUT_QUIET)
  if(NOT signed EQUAL 0)
    file(REMOVE ${copy})
    message(FATAL_ERROR "stamping ${LIBRARY} failed (${signed})")
  endif()
  file(RENAME ${copy} ${LIBRARY})
endif()
file(TOUCH ${STAMP})
