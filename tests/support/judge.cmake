# Judges built once for every test program and the benchmarks that check
# their results: independent libraries whose templates are too costly to
# compile into each file.
find_package(Boost REQUIRED)
file(GLOB judge_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/judge_*.cpp)
add_library(torvo_judge STATIC ${judge_sources})
target_include_directories(torvo_judge PUBLIC ${CMAKE_CURRENT_LIST_DIR} PRIVATE ${Boost_INCLUDE_DIRS})
target_compile_definitions(torvo_judge PRIVATE BOOST_ALLOW_DEPRECATED_HEADERS)
# The judges are trusted code: leaving them uninstrumented halves their
# compilation and speeds the tests that lean on them.
target_compile_options(torvo_judge PRIVATE -fno-sanitize=all -O2)
