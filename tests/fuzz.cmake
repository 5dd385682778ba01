# quorv_fuzzer: a libFuzzer target and its bounded CTest run.
#
#   quorv_fuzzer(NAME test TARGET target BINARY file DIR name SECONDS n
#                LAYERS folder:library... GLOBS pattern... SOURCES file...
#                CORPUS dir [ENV var=value...])
#
# Built with clang (libFuzzer plus AddressSanitizer and UBSan) only when
# clang is installed: every library source the GLOBS name is compiled again
# with clang, one object per source so that rebuilds stay incremental, each
# with the definitions its own layer library (LAYERS) gives it.  The test
# runs the fuzzer for SECONDS from the kept corpus; inputs it finds go to a
# corpus folder in the build tree, never the source tree.
find_program(QUORV_CLANGXX NAMES clang++-14 clang++)

function(quorv_fuzzer)
  cmake_parse_arguments(F "" "NAME;TARGET;BINARY;DIR;SECONDS;CORPUS"
    "LAYERS;GLOBS;SOURCES;ENV" ${ARGN})
  if(NOT QUORV_CLANGXX)
    return()
  endif()
  file(GLOB lib_srcs CONFIGURE_DEPENDS ${F_GLOBS})
  list(FILTER lib_srcs EXCLUDE REGEX "_main\\.cpp$")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${F_DIR})
  set(flags -std=c++20 -O1 -g -fno-omit-frame-pointer
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -I${CMAKE_SOURCE_DIR})
  set(objs)
  foreach(src ${lib_srcs} ${F_SOURCES})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(REPLACE "/" "_" obj ${rel})
    set(obj ${dir}/${obj}.o)
    set(defs "")
    foreach(layer ${F_LAYERS})
      string(REPLACE ":" ";" pair ${layer})
      list(GET pair 0 folder)
      list(GET pair 1 target)
      if(rel MATCHES "^${folder}/")
        set(prop "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
        set(defs "$<$<BOOL:${prop}>:-D$<JOIN:${prop},$<SEMICOLON>-D>>")
      endif()
    endforeach()
    add_custom_command(OUTPUT ${obj}
      COMMAND ${QUORV_CLANGXX} ${flags} ${defs} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src} DEPFILE ${obj}.d
      COMMENT "fuzz build ${rel}" VERBATIM COMMAND_EXPAND_LISTS)
    list(APPEND objs ${obj})
  endforeach()
  set(bin ${CMAKE_CURRENT_BINARY_DIR}/${F_BINARY})
  add_custom_command(OUTPUT ${bin}
    COMMAND ${QUORV_CLANGXX} -fsanitize=fuzzer,address,undefined ${objs}
      -o ${bin} -lpthread -lutil -lrt -ldl
    DEPENDS ${objs} COMMENT "fuzz link ${F_BINARY}" VERBATIM)
  add_custom_target(${F_TARGET} ALL DEPENDS ${bin})
  add_test(NAME ${F_NAME}
    COMMAND ${CMAKE_COMMAND} -E env ${F_ENV}
      ${bin} -max_total_time=${F_SECONDS} -runs=500000 -max_len=4096 -timeout=10
      -artifact_prefix=${dir}/ ${dir}/corpus ${F_CORPUS})
  set_tests_properties(${F_NAME} PROPERTIES TIMEOUT 120)
  file(MAKE_DIRECTORY ${dir}/corpus)
endfunction()
