# The rooms of the code, as the compiler sees them. Every library has an include folder of its own
# in the build tree, rooms/<library>/, holding links to the headers of its own folder and nothing
# else; a library's sources see that folder and the folders of the libraries it links, so
# `#include "imaging/icon.h"` compiles in convert/ (which links imaging) and fails with "No such
# file or directory" in formats/ (an arrow upwards) or in settings/ (sideways). Only the headers
# directly in a folder are linked: platform/'s system sides and app/'s front ends are subfolders
# with rooms of their own. Included at the end of the top-level CMakeLists.txt, once every target
# exists.

# Links to the headers directly in <folder>, under <view>/<folder>/. Made afresh at each
# configure; a header added or removed makes the build configure again.
function(vardello_room_links view folder)
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/${folder} ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  file(REMOVE_RECURSE ${view}/${folder})
  file(MAKE_DIRECTORY ${view}/${folder})
  foreach(header ${headers})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder}/${header} ${view}/${folder}/${header} SYMBOLIC)
  endforeach()
endfunction()

# vardello_room(<target> <folder> [SIDE <folder>...]): <target> owns the headers of <folder>, seen
# by its sources and by whatever links it. SIDE folders are seen by its own sources only.
function(vardello_room target folder)
  cmake_parse_arguments(PARSE_ARGV 2 room "" "" "SIDE")
  set(view ${PROJECT_BINARY_DIR}/rooms/${target})
  vardello_room_links(${view} ${folder})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${view})
  else()
    target_include_directories(${target} PUBLIC ${view})
  endif()
  if(room_SIDE)
    set(side ${PROJECT_BINARY_DIR}/rooms/${target}.side)
    foreach(side_folder ${room_SIDE})
      vardello_room_links(${side} ${side_folder})
    endforeach()
    target_include_directories(${target} PRIVATE ${side})
  endif()
endfunction()

# The rooms, top to bottom; what each may use is what it links (each folder's CMakeLists.txt):
#   app/qt, app/win32 (front ends) -> app, convert, settings and the platform side of their toolkit
#   cli -> convert; convert -> imaging; settings -> platform
#   imaging -> formats, platform; formats -> platform; platform -> nothing of ours
# A library linked publicly passes its room on: whatever links convert sees imaging, formats and
# platform too, all of them below it. The tests see every room (tests/CMakeLists.txt).
if(WIN32)
  vardello_room(vardello_platform platform SIDE platform/win32)
else()
  vardello_room(vardello_platform platform SIDE platform/posix)
endif()
vardello_room(vardello_formats formats)
vardello_room(vardello_imaging imaging)
vardello_room(vardello_convert convert)
vardello_room(vardello_settings settings)
vardello_room(vardello_cli cli)
if(TARGET vardello_app)
  vardello_room(vardello_app app)
endif()
if(TARGET vardello_window)
  vardello_room(vardello_platform_qt platform/qt)
  vardello_room(vardello_window app/qt)
endif()
if(WIN32)
  # The system's own headers of the Windows side, for the code written for Windows alone: the
  # Win32 front end, which builds the system's dialogs and message box with them.
  add_library(vardello_platform_win32 INTERFACE)
  vardello_room(vardello_platform_win32 platform/win32)
  target_link_libraries(vardello_platform_win32 INTERFACE vardello_platform)
  if(TARGET vardello_window_win32)
    vardello_room(vardello_window_win32 app/win32)
    target_link_libraries(vardello_window_win32 PUBLIC vardello_platform_win32)
  endif()
endif()

# Every target of ours: those defined in this project's folders, not in GoogleTest's.
function(vardello_own_targets out)
  set(targets "")
  set(folders ${CMAKE_CURRENT_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${folder} NORMALIZE ours)
    if(NOT ours)
      continue()
    endif()
    get_property(here DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(below DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND targets ${here})
    list(APPEND folders ${below})
  endwhile()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# An include folder in the source tree (the root, or a folder of it) would let its users past the
# rooms: refused here, so that a new library's CMakeLists.txt cannot bring the old way back
# unnoticed. Our include folders are the rooms in the build tree; only the tests may see the
# source tree itself.
vardello_own_targets(vardello_targets)
set(tests_folder ${PROJECT_SOURCE_DIR}/tests)
foreach(target ${vardello_targets})
  get_target_property(folder ${target} SOURCE_DIR)
  cmake_path(IS_PREFIX tests_folder "${folder}" NORMALIZE of_tests)
  if(of_tests)
    continue()
  endif()
  foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
    get_target_property(folders ${target} ${property})
    if(NOT folders)
      continue()
    endif()
    foreach(included ${folders})
      if(included MATCHES "\\$<")
        continue()
      endif()
      cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${included}" NORMALIZE in_sources)
      cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${included}" NORMALIZE in_build)
      if(in_sources AND NOT in_build)
        message(FATAL_ERROR "${target} has ${included} on its include path (${property}), which lets "
                            "its includes past the rooms: give it a room in cmake/rooms.cmake instead.")
      endif()
    endforeach()
  endforeach()
endforeach()

# The rule shown failing. Each check compiles a file of `#include "<header>"` lines with the include
# folders of a room's own sources, and expects the compiler to find the header or not: up,
# sideways, into a system side or a front end fails; down and inside the room compiles, which
# shows that the failures come from the rooms and not from a broken check.
function(vardello_room_check name target expected header)
  if(NOT TARGET ${target})
    return()
  endif()
  set(source ${PROJECT_BINARY_DIR}/room-checks/${name}.cpp)
  file(WRITE ${source} "")
  foreach(included ${header} ${ARGN})
    file(APPEND ${source} "#include \"${included}\"\n")
  endforeach()
  add_library(room_check_${name} OBJECT EXCLUDE_FROM_ALL ${source})
  target_include_directories(room_check_${name} PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
  target_compile_definitions(room_check_${name} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
  add_test(NAME Rooms.${name} COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target room_check_${name})
  string(REPLACE "." "\\." header_pattern "${header}")
  if(expected STREQUAL "FAILS")
    set_tests_properties(Rooms.${name} PROPERTIES PASS_REGULAR_EXPRESSION "${header_pattern}: No such file or directory")
  endif()
  # One build at a time in the build tree.
  set_tests_properties(Rooms.${name} PROPERTIES RESOURCE_LOCK vardello_build_tree TIMEOUT 120)
endfunction()

if(VARDELLO_TESTS)
  vardello_room_check(FormatsIncludingImagingFails vardello_formats FAILS imaging/icon.h)
  vardello_room_check(ImagingIncludingConvertFails vardello_imaging FAILS convert/convert_command.h)
  vardello_room_check(ConvertIncludingSettingsFails vardello_convert FAILS settings/position.h)
  vardello_room_check(CliIncludingAppFails vardello_cli FAILS app/form_layout.h)
  vardello_room_check(AppIncludingAFrontEndFails vardello_app FAILS app/qt/main_form.h)
  if(WIN32)
    vardello_room_check(ImagingIncludingTheSystemSideFails vardello_imaging FAILS platform/win32/system.h)
  else()
    vardello_room_check(ImagingIncludingTheSystemSideFails vardello_imaging FAILS platform/posix/hive_file.h)
  endif()
  vardello_room_check(FormatsIncludingItselfAndPlatformCompiles vardello_formats COMPILES
                      formats/exe_icons.h platform/errors.h)
  vardello_room_check(CliIncludingEveryRoomBelowCompiles vardello_cli COMPILES
                      cli/listing.h convert/convert_command.h imaging/bitmap.h formats/bytes.h platform/files.h)
endif()
