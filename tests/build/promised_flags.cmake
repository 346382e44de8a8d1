# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DSOURCE_DIR=<project> -DBUILD_DIR=<Ninja build tree> -DNINJA=<ninja>
#       -DTARGET=<program> -DCXX=<its compiler> [-DWARNINGS_ARE_ERRORS=ON]
#       -P promised_flags.cmake
# The flags that README.md promises reach the compile and link lines of
# TARGET in this build tree, as Ninja would run them (ninja -t commands).
# The flags are read from the README itself, so that the doc and the check
# cannot drift apart:
#   - "Hardening": every code span of the table's second column that is an
#     option (`-...`, split at spaces); options of the linker (-Wl,) on the
#     link line, as -Wl, or -Xlinker hands them on, the others on every
#     compile line. POSITION_INDEPENDENT_CODE
#     is -fPIE on the compile lines and -pie on the link line, as CMake
#     gives it with GCC and Clang. A row that says "where the compiler has
#     it" is owed only where the compiler accepts the option; one that says
#     "optimised builds" only where the line has -O1 or more; one that says
#     "without sanitizers" only where the line has no -fsanitize=.
#   - "Reproducible builds": every compiler option (`-f...`) it names maps
#     both the source and the build directory (<option>=<dir>=...).
# With WARNINGS_ARE_ERRORS, every compile line has -Werror too.

file(READ ${SOURCE_DIR}/README.md readme)
string(REPLACE ";" "," readme "${readme}") # no CMake lists out of prose

# The text of a section of README.md, "## <title>" up to the next "## ".
function(section title out)
    string(FIND "${readme}" "\n## ${title}\n" start)
    if(start LESS 0)
        message(FATAL_ERROR "README.md has no section '## ${title}'")
    endif()
    string(SUBSTRING "${readme}" ${start} -1 text)
    string(SUBSTRING "${text}" 1 -1 text)
    string(FIND "${text}" "\n## " end)
    string(SUBSTRING "${text}" 0 ${end} text)
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Each promise: "<where>|<flag>|<condition>", where is compile or link.
set(promises)
section(Hardening hardening)
string(REGEX MATCHALL "\n\\|[^\n]*" rows "${hardening}")
list(POP_FRONT rows) # the heading
foreach(row IN LISTS rows)
    if(row MATCHES "^\n\\|[ |-]*$") # the rule under the heading
        continue()
    endif()
    string(REGEX REPLACE "^\n\\|[^|]*\\|" "" how "${row}")
    set(condition)
    if(how MATCHES "where the compiler has it")
        string(APPEND condition "accepted,")
    endif()
    if(how MATCHES "optimised builds")
        string(APPEND condition "optimised,")
    endif()
    if(how MATCHES "without sanitizers")
        string(APPEND condition "unsanitized,")
    endif()
    string(REGEX MATCHALL "`[^`]+`" spans "${how}")
    set(found FALSE)
    foreach(span IN LISTS spans)
        string(REGEX REPLACE "^`|`$" "" span "${span}")
        if(span STREQUAL "POSITION_INDEPENDENT_CODE")
            list(APPEND promises "compile|-fPIE|${condition}" "link|-pie|${condition}")
            set(found TRUE)
        elseif(span MATCHES "^-")
            separate_arguments(flags UNIX_COMMAND "${span}")
            foreach(flag IN LISTS flags)
                if(flag MATCHES "^-Wl,")
                    list(APPEND promises "link|${flag}|${condition}")
                else()
                    list(APPEND promises "compile|${flag}|${condition}")
                endif()
            endforeach()
            set(found TRUE)
        endif()
    endforeach()
    if(NOT found)
        string(STRIP "${row}" row)
        message(FATAL_ERROR "README.md, Hardening: this row names no option "
            "that the check can look for:\n  ${row}")
    endif()
endforeach()

section("Reproducible builds" reproducible)
string(REGEX MATCHALL "`-f[^`=]+`" spans "${reproducible}")
list(REMOVE_DUPLICATES spans)
foreach(span IN LISTS spans)
    string(REGEX REPLACE "^`|`$" "" flag "${span}")
    list(APPEND promises "compile|${flag}=${SOURCE_DIR}=|prefix,"
        "compile|${flag}=${BUILD_DIR}=|prefix,")
endforeach()

if(WARNINGS_ARE_ERRORS)
    list(APPEND promises "compile|-Werror|")
endif()
if(NOT promises)
    message(FATAL_ERROR "README.md promises no flag")
endif()

# The commands that build TARGET: its compile lines, then its link line.
execute_process(COMMAND ${NINJA} -C ${BUILD_DIR} -t commands ${TARGET}
    OUTPUT_VARIABLE commands ERROR_VARIABLE error RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "ninja -t commands ${TARGET}: ${error}")
endif()
string(REPLACE ";" "," commands "${commands}")
string(REGEX MATCHALL "[^\n]+" commands "${commands}")
set(compile_lines ${commands})
list(FILTER compile_lines INCLUDE REGEX " -c ")
list(POP_BACK commands link_line)
if(NOT compile_lines OR link_line MATCHES " -c ")
    message(FATAL_ERROR "no compile and link lines for ${TARGET} in ${BUILD_DIR}")
endif()

# Whether CXX takes <flag> without a word of complaint.
function(accepted flag out)
    execute_process(COMMAND ${CXX} -Werror ${flag} -fsyntax-only -x c++ /dev/null
        RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
    if(failed)
        set(${out} FALSE PARENT_SCOPE)
    else()
        set(${out} TRUE PARENT_SCOPE)
    endif()
endfunction()

set(problems)
foreach(promise IN LISTS promises)
    string(REPLACE "|" ";" promise "${promise}")
    list(GET promise 0 where)
    list(GET promise 1 flag)
    list(GET promise 2 condition)
    if(where STREQUAL "link")
        set(lines "${link_line}")
    else()
        set(lines ${compile_lines})
    endif()
    foreach(line IN LISTS lines)
        separate_arguments(words UNIX_COMMAND "${line}")
        if(where STREQUAL "link" AND flag MATCHES "^-Wl,")
            # What reaches the linker, as GCC (-Wl,a,b) or Clang (-Xlinker a
            # -Xlinker b) hands it on: the promised arguments, in a row.
            string(REPLACE "," " " wanted "${flag}")
            string(REGEX REPLACE "^-Wl " "" wanted "${wanted}")
            set(passed " ")
            set(next_is_passed FALSE)
            foreach(word IN LISTS words)
                if(next_is_passed)
                    string(APPEND passed "${word} ")
                    set(next_is_passed FALSE)
                elseif(word STREQUAL "-Xlinker")
                    set(next_is_passed TRUE)
                elseif(word MATCHES "^-Wl,(.*)$")
                    string(REPLACE "," " " word "${CMAKE_MATCH_1}")
                    string(APPEND passed "${word} ")
                endif()
            endforeach()
            string(FIND "${passed}" " ${wanted} " at)
            if(at GREATER_EQUAL 0)
                continue()
            endif()
        endif()
        if(condition MATCHES "optimised" AND NOT line MATCHES " -O[1-9sz]|-Ofast")
            continue()
        elseif(condition MATCHES "unsanitized" AND line MATCHES " -fsanitize=")
            continue()
        elseif(condition MATCHES "prefix")
            string(FIND " ${line}" " ${flag}" at)
            if(at GREATER_EQUAL 0)
                continue()
            endif()
        elseif(flag IN_LIST words)
            continue()
        endif()
        if(condition MATCHES "accepted")
            accepted(${flag} has)
            if(NOT has)
                message(STATUS "${flag}: ${CXX} does not take it")
                continue()
            endif()
        endif()
        string(APPEND problems "  ${flag} is not on the ${where} line: ${line}\n")
    endforeach()
endforeach()
if(problems)
    message(FATAL_ERROR "README.md promises flags that do not reach ${TARGET}:\n${problems}")
endif()
list(LENGTH promises count)
list(LENGTH compile_lines lines)
message(STATUS "${count} promised flags on ${lines} compile lines and the link line of ${TARGET}")
