# The CGI program the request tests run as a web server would.
add_executable(cgi_request ${CMAKE_CURRENT_SOURCE_DIR}/web/cgi_request_helper.cpp)
target_link_libraries(cgi_request PRIVATE web)
add_dependencies(test_web cgi_request)
target_compile_definitions(test_web PRIVATE CGI_REQUEST="$<TARGET_FILE:cgi_request>")

# Fuzz target for the CGI decoder and the template engine.
quorv_fuzzer(NAME web_fuzz TARGET web_fuzzer BINARY cgi_fuzzer DIR cgi_fuzz.d SECONDS 10
  LAYERS platform:plt support:support
  GLOBS ${CMAKE_SOURCE_DIR}/platform/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp ${CMAKE_SOURCE_DIR}/web/cgi_*.cpp
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/web/cgi_fuzz_target.cpp ${CMAKE_CURRENT_SOURCE_DIR}/web/fuzz/cgi_fuzz_main.cpp
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/web/corpus)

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
