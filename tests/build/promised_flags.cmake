# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DSOURCE_DIR=<project> -DBUILD_DIR=<Ninja build tree> -DNINJA=<ninja>
#       -DHARDENED=<programs> -DREPRODUCIBLE=<programs> -DCXX=<compiler>
#       [-DWARNINGS_ARE_ERRORS=ON] -P promised_flags.cmake
# The flags that README.md and the presets promise reach the compile and
# link lines of this build tree, as Ninja would run them (ninja -t
# commands). The flags are read where they are promised, so that the
# promise and the check cannot drift apart:
#   - README.md, "Hardening", on each program of HARDENED: every code span
#     of the table's second column that is an option (`-...`, split at
#     spaces); options of the linker (-Wl,) on the link line, as -Wl, or
#     -Xlinker hands them on, the others on every compile line.
#     POSITION_INDEPENDENT_CODE
#     is -fPIE on the compile lines and -pie on the link line, as CMake
#     gives it with GCC and Clang. A row that says "where the compiler has
#     it" is owed only where the compiler accepts the option; one that says
#     "optimised builds" only where the line has -O1 or more; one that says
#     "without sanitizers" only where the line has no -fsanitize=.
#   - README.md, "Reproducible builds", on each program of REPRODUCIBLE:
#     every compiler option (`-f...`) it names maps both the source and
#     the build directory (<option>=<dir>=...).
#   - On every program the tree builds (the targets of its build preset,
#     the build tree's name, else all): with WARNINGS_ARE_ERRORS, -Werror
#     on every line that hands a C or C++ source to a compiler; and the
#     sanitizers that the tree's presets name in their display names
#     (AddressSanitizer, UndefinedBehaviorSanitizer or UBSan) in the
#     -fsanitize= of every such line and of every link line.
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

# Each promise: "<program>|<where>|<flag>|<condition>", where is compile
# or link.
set(promises)
set(hardening_promises)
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
            list(APPEND hardening_promises "compile|-fPIE|${condition}" "link|-pie|${condition}")
            set(found TRUE)
        elseif(span MATCHES "^-")
            separate_arguments(flags UNIX_COMMAND "${span}")
            foreach(flag IN LISTS flags)
                if(flag MATCHES "^-Wl,")
                    list(APPEND hardening_promises "link|${flag}|${condition}")
                else()
                    list(APPEND hardening_promises "compile|${flag}|${condition}")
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

set(reproducible_promises)
section("Reproducible builds" reproducible)
string(REGEX MATCHALL "`-f[^`=]+`" spans "${reproducible}")
list(REMOVE_DUPLICATES spans)
foreach(span IN LISTS spans)
    string(REGEX REPLACE "^`|`$" "" flag "${span}")
    list(APPEND reproducible_promises "compile|${flag}=${SOURCE_DIR}=|prefix,"
        "compile|${flag}=${BUILD_DIR}=|prefix,")
endforeach()
if(NOT hardening_promises OR NOT reproducible_promises)
    message(FATAL_ERROR "README.md promises no flag")
endif()
foreach(program IN LISTS HARDENED)
    list(TRANSFORM hardening_promises PREPEND "${program}|" OUTPUT_VARIABLE owed)
    list(APPEND promises ${owed})
endforeach()
foreach(program IN LISTS REPRODUCIBLE)
    list(TRANSFORM reproducible_promises PREPEND "${program}|" OUTPUT_VARIABLE owed)
    list(APPEND promises ${owed})
endforeach()

# The sanitizers that the presets of this tree name.
cmake_path(GET BUILD_DIR FILENAME tree)
include(${CMAKE_CURRENT_LIST_DIR}/presets.cmake)
set(sanitizers)
foreach(kind configure build test workflow)
    preset_value(${kind} ${tree} shown displayName)
    if(shown MATCHES "AddressSanitizer")
        list(APPEND sanitizers address)
    endif()
    if(shown MATCHES "UndefinedBehaviorSanitizer|UBSan")
        list(APPEND sanitizers undefined)
    endif()
endforeach()
list(REMOVE_DUPLICATES sanitizers)

# Every line of <commands> (one string) that runs a C or C++ compiler.
function(compiler_lines commands out)
    string(REPLACE ";" "," commands "${commands}")
    string(REGEX MATCHALL "[^\n]+" commands "${commands}")
    set(lines)
    foreach(line IN LISTS commands)
        separate_arguments(words UNIX_COMMAND "${line}")
        foreach(word IN LISTS words)
            get_filename_component(name "${word}" NAME)
            if(name MATCHES "^([A-Za-z0-9_.]+-)*(c\\+\\+|g\\+\\+|clang\\+\\+|gcc|clang|cc)(-[0-9.]+|-posix|-win32)?$")
                list(APPEND lines "${line}")
                break()
            endif()
        endforeach()
    endforeach()
    set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# The commands that build each program: its compile lines, then its link
# line.
foreach(program IN LISTS HARDENED REPRODUCIBLE)
    execute_process(COMMAND ${NINJA} -C ${BUILD_DIR} -t commands ${program}
        OUTPUT_VARIABLE commands ERROR_VARIABLE error RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "ninja -t commands ${program}: ${error}")
    endif()
    string(REPLACE ";" "," commands "${commands}")
    string(REGEX MATCHALL "[^\n]+" commands "${commands}")
    set(compile_lines_${program} ${commands})
    list(FILTER compile_lines_${program} INCLUDE REGEX " -c ")
    list(POP_BACK commands link_line_${program})
    if(NOT compile_lines_${program} OR link_line_${program} MATCHES " -c ")
        message(FATAL_ERROR "no compile and link lines for ${program} in ${BUILD_DIR}")
    endif()
endforeach()

# Every program the tree builds.
preset_value(build ${tree} listed targets)
json_list("${listed}" targets)
execute_process(COMMAND ${NINJA} -C ${BUILD_DIR} -t commands ${targets}
    OUTPUT_VARIABLE commands ERROR_VARIABLE error RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "ninja -t commands ${targets}: ${error}")
endif()
compiler_lines("${commands}" lines)
set(compile_lines_all ${lines})
list(FILTER compile_lines_all INCLUDE REGEX "[^ ]\\.(c|cc|cpp|cxx)( |$)")
set(link_lines_all ${lines})
list(FILTER link_lines_all EXCLUDE REGEX " -c ")
if(NOT compile_lines_all)
    message(FATAL_ERROR "no compile lines in ${BUILD_DIR}")
endif()
if(WARNINGS_ARE_ERRORS)
    list(APPEND promises "all|compile|-Werror|")
endif()
foreach(sanitizer IN LISTS sanitizers)
    list(APPEND promises "all|compile|${sanitizer}|sanitizer," "all|link|${sanitizer}|sanitizer,")
endforeach()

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
    list(GET promise 0 program)
    list(GET promise 1 where)
    list(GET promise 2 flag)
    list(GET promise 3 condition)
    if(program STREQUAL "all" AND where STREQUAL "link")
        set(lines ${link_lines_all})
    elseif(program STREQUAL "all")
        set(lines ${compile_lines_all})
    elseif(where STREQUAL "link")
        set(lines "${link_line_${program}}")
    else()
        set(lines ${compile_lines_${program}})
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
        if(condition MATCHES "sanitizer")
            string(REGEX MATCHALL " -fsanitize=[^ ]+" given " ${line}")
            string(REGEX REPLACE " -fsanitize=" "," given "${given}")
            if(given MATCHES ",(${flag})(,|$)")
                continue()
            endif()
            string(APPEND problems "  -fsanitize=${flag} is not on the ${where} line: ${line}\n")
            continue()
        elseif(condition MATCHES "optimised" AND NOT line MATCHES " -O[1-9sz]|-Ofast")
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
        if(program STREQUAL "all")
            string(APPEND problems "  ${flag} is not on a ${where} line: ${line}\n")
        else()
            string(APPEND problems "  ${flag} is not on the ${where} line of ${program}: ${line}\n")
        endif()
    endforeach()
endforeach()
if(problems)
    message(FATAL_ERROR "promised flags that do not reach the lines of ${BUILD_DIR}:\n${problems}")
endif()
list(LENGTH promises count)
list(LENGTH compile_lines_all compiled)
list(LENGTH link_lines_all linked)
list(JOIN sanitizers "," sanitizers)
message(STATUS "${count} promised flags: the README's on ${HARDENED} ${REPRODUCIBLE}, and on all "
    "${compiled} compile lines and ${linked} link lines the tree's: "
    "-Werror '${WARNINGS_ARE_ERRORS}', sanitizers '${sanitizers}'")
