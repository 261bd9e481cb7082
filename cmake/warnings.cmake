# The warnings our own code is built with, and with VARDELLO_WERROR (make test, CI) as errors.
# Only our targets get them (GoogleTest's sources in the Windows build do not), and the other
# libraries' headers come in as system headers, whose own warnings the compiler keeps to itself.
set(vardello_warnings -Wall -Wextra -Wpedantic -Wconversion)
if(VARDELLO_WERROR)
  list(APPEND vardello_warnings -Werror)
  # The sanitizers' instrumentation leaves GCC's flow analysis seeing reads before writes that the
  # code does not make (an optional emplaced in place, the standard library's regex): shown, not
  # fatal there. The plain builds keep it an error.
  if(VARDELLO_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND vardello_warnings -Wno-error=maybe-uninitialized)
  endif()
endif()
vardello_own_targets(vardello_targets)
foreach(target ${vardello_targets})
  get_target_property(type ${target} TYPE)
  if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
    target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:C,CXX>:${vardello_warnings}>")
  endif()
endforeach()
