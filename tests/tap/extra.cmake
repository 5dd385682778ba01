# Fuzz target for the TAP session, built like the table engine's (clang's
# libFuzzer with AddressSanitizer, one object per source) from the layers it
# needs: platform, support, io and the TAP package.  The CTest test runs it
# for a bounded time from the kept corpus; inputs it finds go to a corpus
# folder in the build tree, never the source tree.
find_program(QUORV_CLANGXX NAMES clang++-14 clang++)
if(QUORV_CLANGXX)
  file(GLOB tap_fuzz_lib_srcs CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/platform/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp
    ${CMAKE_SOURCE_DIR}/io/*.cpp ${CMAKE_SOURCE_DIR}/tap/*.cpp)
  list(FILTER tap_fuzz_lib_srcs EXCLUDE REGEX "_main\\.cpp$")
  set(tap_fuzz_srcs ${tap_fuzz_lib_srcs}
    ${CMAKE_CURRENT_SOURCE_DIR}/tap/tap_fuzz_target.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tap/fuzz/tap_fuzz_main.cpp)
  set(tap_fuzz_dir ${CMAKE_CURRENT_BINARY_DIR}/tap_fuzz.d)
  set(tap_fuzz_flags -std=c++20 -O1 -g -fno-omit-frame-pointer
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -I${CMAKE_SOURCE_DIR})
  set(tap_fuzz_objs)
  foreach(src ${tap_fuzz_srcs})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(REPLACE "/" "_" obj ${rel})
    set(obj ${tap_fuzz_dir}/${obj}.o)
    # A layer's sources keep the definitions their own library gives them.
    set(defs "")
    foreach(layer platform:plt support:support io:io tap:tap)
      string(REPLACE ":" ";" pair ${layer})
      list(GET pair 0 folder)
      list(GET pair 1 target)
      if(rel MATCHES "^${folder}/")
        set(prop "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
        set(defs "$<$<BOOL:${prop}>:-D$<JOIN:${prop},$<SEMICOLON>-D>>")
      endif()
    endforeach()
    add_custom_command(OUTPUT ${obj}
      COMMAND ${QUORV_CLANGXX} ${tap_fuzz_flags} ${defs} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src} DEPFILE ${obj}.d
      COMMENT "fuzz build ${rel}" VERBATIM COMMAND_EXPAND_LISTS)
    list(APPEND tap_fuzz_objs ${obj})
  endforeach()
  set(tap_fuzz_bin ${CMAKE_CURRENT_BINARY_DIR}/tap_session_fuzzer)
  add_custom_command(OUTPUT ${tap_fuzz_bin}
    COMMAND ${QUORV_CLANGXX} -fsanitize=fuzzer,address,undefined ${tap_fuzz_objs}
      -o ${tap_fuzz_bin} -lpthread -lutil -lrt -ldl
    DEPENDS ${tap_fuzz_objs} COMMENT "fuzz link tap_session_fuzzer" VERBATIM)
  add_custom_target(tap_fuzzer ALL DEPENDS ${tap_fuzz_bin})
  # A short bounded run: new inputs go to the build tree's corpus, the kept
  # regression inputs are read from the source tree.
  add_test(NAME tap_fuzz
    COMMAND ${tap_fuzz_bin} -max_total_time=10 -runs=500000 -max_len=4096 -timeout=10
      -artifact_prefix=${tap_fuzz_dir}/ ${tap_fuzz_dir}/corpus ${CMAKE_CURRENT_SOURCE_DIR}/tap/corpus)
  set_tests_properties(tap_fuzz PROPERTIES TIMEOUT 120)
  file(MAKE_DIRECTORY ${tap_fuzz_dir}/corpus)
endif()

# tapsim: the test carrier as a program of its own, serving a pseudo-terminal
# for scripts/demo.
add_executable(tapsim ${CMAKE_CURRENT_SOURCE_DIR}/tap/tapsim_helper.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tap/tap_carrier.cpp)
# openpty is in the system's libutil (not the util layer).
target_link_libraries(tapsim PRIVATE -lutil -pthread)
