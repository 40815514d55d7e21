# vorlane_subsystem(NAME DEPS ...): a library vorlane_NAME from every .cpp under src/NAME.
# A folder without sources yet becomes an interface library so the chain of
# dependencies stays in place.
function(vorlane_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  if(sources)
    add_library(vorlane_${name} STATIC ${sources})
    target_include_directories(vorlane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(vorlane_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(vorlane_${name} INTERFACE)
    target_include_directories(vorlane_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(vorlane_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# vorlane_link_included(TARGET SOURCE): links TARGET to the subsystem libraries whose
# headers SOURCE includes, so that a program built on a few subsystems does not make
# the whole agent (the windows and their toolkit above all) compile first.
function(vorlane_link_included target source)
  file(STRINGS ${source} includes REGEX "^#include \"[a-z]+/")
  set(libs "")
  foreach(line ${includes})
    string(REGEX REPLACE "^#include \"([a-z]+)/.*" "\\1" folder "${line}")
    if(TARGET vorlane_${folder})
      list(APPEND libs vorlane_${folder})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES libs)
  if(NOT libs)
    message(FATAL_ERROR "${source} includes no subsystem header")
  endif()
  target_link_libraries(${target} PRIVATE ${libs})
endfunction()
