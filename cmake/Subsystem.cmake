# The headers most library sources include. Clang compiles them once per tree for
# every library (the toolkit's besides, for those that use it): about a quarter of a
# sanitized library build. GCC's precompiled headers cost more to load than they save
# here, so its trees (the release build) parse them in each unit.
set(vorlane_library_headers <string> <vector> <optional> <algorithm> <memory> <functional> <mutex> <map>
    <filesystem> <string_view> <atomic> <chrono> <thread> <nlohmann/json.hpp>)
set(vorlane_network_headers <asio/ip/tcp.hpp> <asio/post.hpp> <asio/io_context.hpp> <asio/steady_timer.hpp>)
# The toolkit's most used headers, for the windows and their tests.
set(vorlane_toolkit_headers <QWidget> <QString> <QPointer> <QLabel> <QVBoxLayout> <QHBoxLayout> <QPainter>
    <QObject> <QApplication> <QMenu> <QAction> <QTimer> <QSlider> <QPushButton> <QLineEdit>)

# vorlane_precompile_library_headers(NAME): vorlane_NAME uses the precompiled headers
# of its tree: the windows library compiles its own, with the toolkit's headers and
# position-independent flags; every other library reuses the platform library's.
function(vorlane_precompile_library_headers name)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  if(name STREQUAL "platform")
    target_precompile_headers(vorlane_platform PRIVATE ${vorlane_library_headers} ${vorlane_network_headers})
  elseif(name STREQUAL "ui")
    target_precompile_headers(vorlane_ui PRIVATE ${vorlane_library_headers} ${vorlane_toolkit_headers})
  else()
    target_precompile_headers(vorlane_${name} REUSE_FROM vorlane_platform)
  endif()
endfunction()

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
    vorlane_precompile_library_headers(${name})
  else()
    add_library(vorlane_${name} INTERFACE)
    target_include_directories(vorlane_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(vorlane_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# vorlane_included_subsystems(OUT SOURCE...): the subsystem libraries whose headers
# the SOURCEs include, directly or through the shared test support headers
# (tests/support/), which are followed as far as they go.
function(vorlane_included_subsystems out)
  set(pending ${ARGN})
  set(seen "")
  set(libs "")
  while(pending)
    list(POP_FRONT pending source)
    if(source IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${source})
    file(STRINGS ${source} includes REGEX "^#include \"[a-z]+/")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include \"([a-z]+)/.*" "\\1" folder "${line}")
      if(TARGET vorlane_${folder})
        list(APPEND libs vorlane_${folder})
      elseif(folder STREQUAL "support")
        string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
        if(EXISTS ${PROJECT_SOURCE_DIR}/tests/${header})
          list(APPEND pending ${PROJECT_SOURCE_DIR}/tests/${header})
        endif()
      endif()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES libs)
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

# vorlane_link_included(TARGET SOURCE...): links TARGET to the subsystem libraries whose
# headers the SOURCEs include, so that a program built on a few subsystems does not
# make the whole agent (the windows and their toolkit above all) compile first.
function(vorlane_link_included target)
  vorlane_included_subsystems(libs ${ARGN})
  if(NOT libs)
    message(FATAL_ERROR "${ARGN} include no subsystem header")
  endif()
  target_link_libraries(${target} PRIVATE ${libs})
endfunction()

# vorlane_forbid_link(TARGET PATTERN): fails the configuration when TARGET, or a
# subsystem library it links however deep, links a library whose name matches PATTERN.
function(vorlane_forbid_link target pattern)
  set(pending ${target})
  set(seen "")
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(links ${current} INTERFACE_LINK_LIBRARIES)
    foreach(lib ${links})
      if(lib MATCHES "${pattern}")
        message(FATAL_ERROR "${target} must not link ${lib} (through ${current})")
      elseif(lib MATCHES "^vorlane_" AND TARGET ${lib})
        list(APPEND pending ${lib})
      endif()
    endforeach()
  endwhile()
endfunction()
