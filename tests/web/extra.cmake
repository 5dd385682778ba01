# The CGI program the request tests run as a web server would.
add_executable(cgi_request ${CMAKE_CURRENT_SOURCE_DIR}/web/cgi_request_helper.cpp)
target_link_libraries(cgi_request PRIVATE web)
add_dependencies(test_web cgi_request)
target_compile_definitions(test_web PRIVATE CGI_REQUEST="$<TARGET_FILE:cgi_request>")
