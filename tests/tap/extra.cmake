# Fuzz target for the TAP session: a hostile carrier and hostile page texts
# against whole sessions.
quorv_fuzzer(NAME tap_fuzz TARGET tap_fuzzer BINARY tap_session_fuzzer DIR tap_fuzz.d SECONDS 10
  LAYERS platform:plt support:support io:io tap:tap
  GLOBS ${CMAKE_SOURCE_DIR}/platform/*.cpp ${CMAKE_SOURCE_DIR}/support/*.cpp ${CMAKE_SOURCE_DIR}/io/*.cpp ${CMAKE_SOURCE_DIR}/tap/*.cpp
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tap/tap_fuzz_target.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tap/fuzz/tap_fuzz_main.cpp
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/tap/corpus)

# tapsim: the test carrier as a program of its own, serving a pseudo-terminal
# for scripts/demo.
add_executable(tapsim ${CMAKE_CURRENT_SOURCE_DIR}/tap/tapsim_helper.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tap/tap_carrier.cpp)
# openpty is in the system's libutil (not the util layer).
target_link_libraries(tapsim PRIVATE -lutil -pthread)
