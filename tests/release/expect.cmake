# SPDX-License-Identifier: MIT
# Helpers shared by the release checks.

# Fails unless the regular files under <dir> are exactly <files...>
# (paths relative to <dir>).
function(expect_files dir)
    file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${dir}" "${dir}/*")
    list(SORT found)
    set(wanted ${ARGN})
    list(SORT wanted)
    if(NOT found STREQUAL wanted)
        message(FATAL_ERROR "${dir} holds: ${found}\n   want: ${wanted}")
    endif()
endfunction()

# Fails unless <program> has no symbol table left.
function(expect_stripped objdump program)
    execute_process(COMMAND ${objdump} -t "${program}"
        OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
    if(failed OR NOT symbols MATCHES "SYMBOL TABLE:\nno symbols")
        message(FATAL_ERROR "not stripped: ${program}")
    endif()
endfunction()

# Runs a command that has to succeed, and returns its output.
function(run output_variable)
    execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE output
        ERROR_VARIABLE errors RESULT_VARIABLE failed)
    if(failed)
        string(JOIN " " command ${ARGN})
        message(FATAL_ERROR "${command}: ${failed}\n${errors}")
    endif()
    set(${output_variable} "${output}" PARENT_SCOPE)
endfunction()
