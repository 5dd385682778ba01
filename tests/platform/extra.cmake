# Helper programs of the platform tests: a child that reports its own
# descriptors and signal state.
add_executable(plt_probe ${CMAKE_CURRENT_SOURCE_DIR}/platform/probe_helper.cpp)
add_dependencies(test_platform plt_probe)
target_compile_definitions(test_platform PRIVATE
  PLT_PROBE="$<TARGET_FILE:plt_probe>")
