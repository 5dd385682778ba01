# The transmitter tests run the built quorvxmit over caches compiled by
# quorvutil, against the SNPP peers of the io tests (Net::SNPP::Server and
# scripted servers), pseudo-terminal carriers and a second quorvd.
target_sources(test_xmit PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/io/snpp_peers.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/io/serial_test_env.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tap/tap_carrier.cpp)
add_dependencies(test_xmit quorvxmit quorvutil quorvd)
add_dependencies(test_xmit quorv)
