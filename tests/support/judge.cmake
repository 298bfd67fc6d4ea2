# Judges built once for every test program and the benchmarks that check
# their results: independent libraries whose templates are too costly to
# compile into each file.
find_package(Boost REQUIRED)
file(GLOB judge_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/judge_*.cpp)
list(REMOVE_ITEM judge_sources ${CMAKE_CURRENT_LIST_DIR}/judge_RuleDeck.cpp)
add_library(torvo_judge STATIC ${judge_sources})
target_include_directories(torvo_judge PUBLIC ${CMAKE_CURRENT_LIST_DIR} PRIVATE ${Boost_INCLUDE_DIRS})
target_compile_definitions(torvo_judge PRIVATE BOOST_ALLOW_DEPRECATED_HEADERS)
# The judges are trusted code: leaving them uninstrumented halves their
# compilation and speeds the tests that lean on them.
target_compile_options(torvo_judge PRIVATE -fno-sanitize=all -O2)

# The rule deck of our own rule checker, for the router's tests and its
# benchmark: apart from the judges above, since it needs the checker and
# the cell database, which most test programs do not link.
if(TARGET verity AND TARGET vault)
  add_library(torvo_judge_deck STATIC ${CMAKE_CURRENT_LIST_DIR}/judge_RuleDeck.cpp)
  target_include_directories(torvo_judge_deck PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(torvo_judge_deck PUBLIC torvo_judge vault PRIVATE verity)
endif()
