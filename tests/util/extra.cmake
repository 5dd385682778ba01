# The utility's tests run the built program, and read the sample
# configuration of the source tree.
add_dependencies(test_util quorvutil)
target_link_libraries(test_util PRIVATE util)
# The device tests drive the fake modem and the SNPP peers of the serial
# package's tests and the TAP carrier of the TAP package's tests.
target_sources(test_util PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/io/serial_test_env.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/snpp_peers.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tap/tap_carrier.cpp)
