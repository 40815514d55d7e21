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
