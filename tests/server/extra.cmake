# The server tests run the built programs as a user would: quorvd, with
# caches compiled by quorvutil, under quorvsvc for the service mode, and a
# stand-in transmitter (quorvd_xmitstub) installed as <home>/BIN/quorvxmit.
add_executable(quorvd_xmitstub ${CMAKE_CURRENT_SOURCE_DIR}/server/xmit_stub_helper.cpp)
target_link_libraries(test_server PRIVATE quorvd_parts)
add_dependencies(test_server quorvd quorvutil quorvsvc quorvd_xmitstub)
target_compile_definitions(test_server PRIVATE
  QUORVD_XMITSTUB="$<TARGET_FILE:quorvd_xmitstub>")
# The install test lays the tree out under a prefix of its own.
target_compile_definitions(test_server PRIVATE QUORV_CMAKE_COMMAND="${CMAKE_COMMAND}")
# It installs every program, so all of them are built first.
add_dependencies(test_server QVDLL quorvxmit quorv quorvweb)
