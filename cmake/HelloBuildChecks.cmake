# SPDX-License-Identifier: MIT
# The checks of tests/build that more than one suite runs on its build
# tree: the suite's own (tests/build, tests/CMakeLists.txt) and the
# release's (tests/release). Each adds one test of the name given.
#
# hello_add_setup_installs_what_runs(<test>)
# tests/build/setup_installs_what_runs.cmake, on this tree's gate: the
# preset that built it, so the test is added only to a Ninja tree that a
# preset builds (build/<preset>).
#
# hello_add_promised_flags(<test>)
# tests/build/promised_flags.cmake, on the programs of this tree: the
# README's hardening on hello natively and on the benchmark's baseline
# where it is built, its reproducible flags on hello, and the presets'
# promises on every program the tree builds. Added only to a Ninja tree.
function(hello_add_setup_installs_what_runs test)
    cmake_path(GET PROJECT_BINARY_DIR PARENT_PATH trees)
    if(CMAKE_GENERATOR STREQUAL "Ninja" AND trees STREQUAL "${PROJECT_SOURCE_DIR}/build")
        add_test(NAME ${test}
            COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                -DBUILD_DIR=${PROJECT_BINARY_DIR} -DNINJA=${CMAKE_MAKE_PROGRAM}
                -DCTEST=${CMAKE_CTEST_COMMAND}
                -P ${PROJECT_SOURCE_DIR}/tests/build/setup_installs_what_runs.cmake)
    endif()
endfunction()

function(hello_add_promised_flags test)
    if(CMAKE_GENERATOR MATCHES "Ninja")
        set(hardened)
        if(NOT WIN32)
            list(APPEND hardened hello)
        endif()
        if(HELLO_BENCH)
            list(APPEND hardened baseline)
        endif()
        add_test(NAME ${test}
            COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                -DBUILD_DIR=${PROJECT_BINARY_DIR} -DNINJA=${CMAKE_MAKE_PROGRAM}
                "-DHARDENED=${hardened}" -DREPRODUCIBLE=hello -DCXX=${CMAKE_CXX_COMPILER}
                -DWARNINGS_ARE_ERRORS=${CMAKE_COMPILE_WARNING_AS_ERROR}
                -P ${PROJECT_SOURCE_DIR}/tests/build/promised_flags.cmake)
    endif()
endfunction()
