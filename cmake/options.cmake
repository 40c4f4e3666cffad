# Build options shared by every target of the project.

option(QEL_WERROR "Treat compiler warnings as errors" OFF)
set(QEL_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, 'address,undefined' or 'thread'")
option(QEL_BUILD_BENCHMARKS "Build the Google Benchmark programs under bench/" ON)

if(QEL_SANITIZE MATCHES "thread" AND QEL_SANITIZE MATCHES "address")
  message(FATAL_ERROR "QEL_SANITIZE: ThreadSanitizer cannot be combined with AddressSanitizer")
endif()

add_library(qel_build_flags INTERFACE)
target_compile_options(qel_build_flags INTERFACE
  -Wall -Wextra -Wshadow -Wcast-align -Wformat=2 -Wimplicit-fallthrough -Wmissing-declarations
  $<$<BOOL:${QEL_WERROR}>:-Werror>)
if(QEL_SANITIZE)
  target_compile_options(qel_build_flags INTERFACE -fsanitize=${QEL_SANITIZE} -fno-omit-frame-pointer
                         -fno-sanitize-recover=all)
  target_link_options(qel_build_flags INTERFACE -fsanitize=${QEL_SANITIZE})
endif()
