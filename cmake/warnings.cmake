# The warnings our own code is built with, and with VARDELLO_WERROR (make test, CI) as errors.
# Only our targets get them (GoogleTest's sources in the Windows build do not), and the other
# libraries' headers come in as system headers, so a warning is always about our code.
set(vardello_warnings -Wall -Wextra -Wpedantic -Wconversion)
if(VARDELLO_WERROR)
  list(APPEND vardello_warnings -Werror)
endif()
vardello_own_targets(vardello_targets)
foreach(target ${vardello_targets})
  get_target_property(type ${target} TYPE)
  if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
    target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:C,CXX>:${vardello_warnings}>")
  endif()
endforeach()
