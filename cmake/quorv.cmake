# Build helpers shared by every folder.
#
# A layer library is every .cpp of its folder (programs keep their main in a
# file named *_main.cpp, which the library leaves out).  New sources are
# picked up without editing any CMake file.

function(quorv_layer name)
  cmake_parse_arguments(Q "" "" "DEPENDS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_main\\.cpp$")
  if(NOT srcs)
    # An empty layer still exists as a target so that upper layers can link it.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${Q_DEPENDS})
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ${Q_DEPENDS})
endfunction()

# quorv_program(name SOURCE file.cpp DEPENDS libs...): one program, built
# only when its source exists, installed into <home>/BIN.
function(quorv_program name)
  cmake_parse_arguments(Q "" "SOURCE" "DEPENDS" ${ARGN})
  if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${Q_SOURCE})
    return()
  endif()
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${Q_SOURCE})
  target_link_libraries(${name} PRIVATE ${Q_DEPENDS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/BIN)
  install(TARGETS ${name} RUNTIME DESTINATION BIN)
endfunction()
