# Helper program of the daemon package's tests: a small service built on dmn_daemon.
add_executable(dmn_testsvc ${CMAKE_CURRENT_SOURCE_DIR}/io/dmn_svc_helper.cpp)
target_link_libraries(dmn_testsvc PRIVATE io)
add_dependencies(test_io dmn_testsvc)
target_compile_definitions(test_io PRIVATE DMN_TESTSVC="$<TARGET_FILE:dmn_testsvc>")
