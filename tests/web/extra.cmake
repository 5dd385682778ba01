# The CGI program the request tests run as a web server would.
add_executable(cgi_request ${CMAKE_CURRENT_SOURCE_DIR}/web/cgi_request_helper.cpp)
target_link_libraries(cgi_request PRIVATE web)
add_dependencies(test_web cgi_request)
target_compile_definitions(test_web PRIVATE CGI_REQUEST="$<TARGET_FILE:cgi_request>")

# Fuzz target for the CGI decoder and the template engine, built like the
# table engine's (clang's libFuzzer with AddressSanitizer, one object per
# source) from the layers it needs: platform, support and the CGI package.
find_program(QUORV_CLANGXX NAMES clang++-14 clang++)
if(QUORV_CLANGXX)
  file(GLOB cgi_fuzz_lib_srcs CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/platform/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp
    ${CMAKE_SOURCE_DIR}/web/cgi_*.cpp)
  list(FILTER cgi_fuzz_lib_srcs EXCLUDE REGEX "_main\\.cpp$")
  set(cgi_fuzz_srcs ${cgi_fuzz_lib_srcs}
    ${CMAKE_CURRENT_SOURCE_DIR}/web/cgi_fuzz_target.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/web/fuzz/cgi_fuzz_main.cpp)
  set(cgi_fuzz_dir ${CMAKE_CURRENT_BINARY_DIR}/cgi_fuzz.d)
  set(cgi_fuzz_flags -std=c++20 -O1 -g -fno-omit-frame-pointer
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -I${CMAKE_SOURCE_DIR})
  set(cgi_fuzz_objs)
  foreach(src ${cgi_fuzz_srcs})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(REPLACE "/" "_" obj ${rel})
    set(obj ${cgi_fuzz_dir}/${obj}.o)
    # A layer's sources keep the definitions their own library gives them.
    set(defs "")
    foreach(layer platform:plt support:support)
      string(REPLACE ":" ";" pair ${layer})
      list(GET pair 0 folder)
      list(GET pair 1 target)
      if(rel MATCHES "^${folder}/")
        set(prop "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
        set(defs "$<$<BOOL:${prop}>:-D$<JOIN:${prop},$<SEMICOLON>-D>>")
      endif()
    endforeach()
    add_custom_command(OUTPUT ${obj}
      COMMAND ${QUORV_CLANGXX} ${cgi_fuzz_flags} ${defs} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src} DEPFILE ${obj}.d
      COMMENT "fuzz build ${rel}" VERBATIM COMMAND_EXPAND_LISTS)
    list(APPEND cgi_fuzz_objs ${obj})
  endforeach()
  set(cgi_fuzz_bin ${CMAKE_CURRENT_BINARY_DIR}/cgi_fuzzer)
  add_custom_command(OUTPUT ${cgi_fuzz_bin}
    COMMAND ${QUORV_CLANGXX} -fsanitize=fuzzer,address,undefined ${cgi_fuzz_objs}
      -o ${cgi_fuzz_bin} -lpthread -lutil -lrt -ldl
    DEPENDS ${cgi_fuzz_objs} COMMENT "fuzz link cgi_fuzzer" VERBATIM)
  add_custom_target(web_fuzzer ALL DEPENDS ${cgi_fuzz_bin})
  # A short bounded run: new inputs go to the build tree's corpus, the kept
  # regression inputs are read from the source tree.
  add_test(NAME web_fuzz
    COMMAND ${cgi_fuzz_bin} -max_total_time=10 -runs=500000 -max_len=4096 -timeout=10
      -artifact_prefix=${cgi_fuzz_dir}/ ${cgi_fuzz_dir}/corpus ${CMAKE_CURRENT_SOURCE_DIR}/web/corpus)
  set_tests_properties(web_fuzz PROPERTIES TIMEOUT 120)
  file(MAKE_DIRECTORY ${cgi_fuzz_dir}/corpus)
endif()

# The web program's tests run the built quorvweb, and its end-to-end tests
# the built server and administration utility too.
add_dependencies(test_web quorvweb)
foreach(program quorvd quorvutil)
  if(TARGET ${program})
    add_dependencies(test_web ${program})
  endif()
endforeach()
# The install test lays the tree out under a prefix of its own.
target_compile_definitions(test_web PRIVATE QUORV_CMAKE_COMMAND="${CMAKE_COMMAND}")
