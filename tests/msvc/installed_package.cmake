# The MSVC-ABI caller built against an installed package: installs the build into a
# scratch prefix, compiles the caller with the prefix's headers, links it with the
# prefix's QelDynamicCrypto.lib, and runs it beside the prefix's DLL.
#   cmake -DBUILD=<build tree> -DPREFIX=<scratch> -DCXX=<clang++> -DCXX_FLAGS=<a|b|...>
#         -DLLD_LINK=<lld-link> -DSOURCES=<a.cpp|b.cpp> -DLIBRARIES=<a|b>
#         -DEMULATOR=<runner|args...> -P installed_package.cmake
foreach(list CXX_FLAGS SOURCES LIBRARIES EMULATOR)
  string(REPLACE "|" ";" ${list} "${${list}}")
endforeach()
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} OUTPUT_QUIET RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result})")
endif()
set(objects "")
foreach(source IN LISTS SOURCES)
  get_filename_component(stem ${source} NAME_WE)
  execute_process(COMMAND ${CXX} ${CXX_FLAGS} -I${PREFIX}/include -DQEL_LIBRARY_NAME="QelDynamicCrypto.dll" -c
                          ${source} -o ${PREFIX}/${stem}.obj
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "compiling ${source} against ${PREFIX}/include failed")
  endif()
  list(APPEND objects ${PREFIX}/${stem}.obj)
endforeach()
execute_process(COMMAND ${LLD_LINK} /nologo /nodefaultlib /subsystem:console /entry:qel_test_entry
                        /out:${PREFIX}/bin/caller.exe ${objects} ${PREFIX}/lib/QelDynamicCrypto.lib ${LIBRARIES}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "linking against ${PREFIX}/lib/QelDynamicCrypto.lib failed")
endif()
execute_process(COMMAND ${EMULATOR} ${PREFIX}/bin/caller.exe WORKING_DIRECTORY ${PREFIX}/bin RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the caller built against the installed package failed (${result})")
endif()
