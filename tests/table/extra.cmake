# Fuzz target for the binary stream decoder and the text table reader.
#
# Built with clang's libFuzzer (plus AddressSanitizer) only when clang is
# installed: every library source below the paging layer is compiled again
# with clang, one object per source so that rebuilds stay incremental.  The
# CTest test runs the fuzzer for a bounded time from the kept corpus; inputs
# it finds go to a corpus folder in the build tree, never the source tree.
find_program(QUORV_CLANGXX NAMES clang++-14 clang++)
if(QUORV_CLANGXX)
  file(GLOB fuzz_lib_srcs CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/platform/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp
    ${CMAKE_SOURCE_DIR}/io/*.cpp ${CMAKE_SOURCE_DIR}/table/*.cpp)
  list(FILTER fuzz_lib_srcs EXCLUDE REGEX "_main\\.cpp$")
  set(fuzz_srcs ${fuzz_lib_srcs}
    ${CMAKE_CURRENT_SOURCE_DIR}/table/df_fuzz_target.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/table/fuzz/df_fuzz_main.cpp)
  set(fuzz_dir ${CMAKE_CURRENT_BINARY_DIR}/df_fuzz.d)
  set(fuzz_flags -std=c++20 -O1 -g -fno-omit-frame-pointer
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -I${CMAKE_SOURCE_DIR})
  set(fuzz_objs)
  foreach(src ${fuzz_srcs})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(REPLACE "/" "_" obj ${rel})
    set(obj ${fuzz_dir}/${obj}.o)
    # A layer's sources keep the definitions their own library gives them.
    set(defs "")
    foreach(layer platform:plt support:support io:io table:table)
      string(REPLACE ":" ";" pair ${layer})
      list(GET pair 0 folder)
      list(GET pair 1 target)
      if(rel MATCHES "^${folder}/")
        set(prop "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
        set(defs "$<$<BOOL:${prop}>:-D$<JOIN:${prop},$<SEMICOLON>-D>>")
      endif()
    endforeach()
    add_custom_command(OUTPUT ${obj}
      COMMAND ${QUORV_CLANGXX} ${fuzz_flags} ${defs} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src} DEPFILE ${obj}.d
      COMMENT "fuzz build ${rel}" VERBATIM COMMAND_EXPAND_LISTS)
    list(APPEND fuzz_objs ${obj})
  endforeach()
  set(fuzz_bin ${CMAKE_CURRENT_BINARY_DIR}/df_fuzzer)
  add_custom_command(OUTPUT ${fuzz_bin}
    COMMAND ${QUORV_CLANGXX} -fsanitize=fuzzer,address,undefined ${fuzz_objs}
      -o ${fuzz_bin} -lpthread -lutil -lrt -ldl
    DEPENDS ${fuzz_objs} COMMENT "fuzz link df_fuzzer" VERBATIM)
  add_custom_target(table_fuzzer ALL DEPENDS ${fuzz_bin})
  # A short bounded run: new inputs go to the build tree's corpus, the kept
  # regression inputs are read from the source tree.
  add_test(NAME table_fuzz
    COMMAND ${CMAKE_COMMAND} -E env TZ=UTC
      ${fuzz_bin} -max_total_time=20 -runs=500000 -max_len=4096 -timeout=10
      -artifact_prefix=${fuzz_dir}/ ${fuzz_dir}/corpus ${CMAKE_CURRENT_SOURCE_DIR}/table/corpus)
  set_tests_properties(table_fuzz PROPERTIES TIMEOUT 120)
  file(MAKE_DIRECTORY ${fuzz_dir}/corpus)
endif()
