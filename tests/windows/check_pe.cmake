# SPDX-License-Identifier: MIT
cmake_minimum_required(VERSION 3.25)
# cmake -DOBJDUMP=<objdump> -DPROGRAM=<hello.exe> -P check_pe.cmake
# The executable is a 32-bit (PE32, i386) console program that imports
# system DLLs only: no MinGW runtime DLL has to travel with it. Its header
# marks it for ASLR and DEP, and holds no link time.
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM}
    OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${OBJDUMP} cannot read ${PROGRAM}")
endif()

foreach(expected
        "file format pei-i386"
        "Magic[\t ]+010b[\t ]+\\(PE32\\)"
        "Subsystem[\t ]+00000003[\t ]+\\(Windows CUI\\)")
    if(NOT headers MATCHES "${expected}")
        message(FATAL_ERROR "not found in the PE headers: ${expected}")
    endif()
endforeach()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
if(NOT imports)
    message(FATAL_ERROR "no imports found")
endif()
set(system_dlls kernel32.dll msvcrt.dll ntdll.dll user32.dll advapi32.dll)
foreach(import IN LISTS imports)
    string(REPLACE "DLL Name: " "" dll "${import}")
    string(STRIP "${dll}" dll)
    string(TOLOWER "${dll}" dll)
    if(NOT dll IN_LIST system_dlls AND NOT dll MATCHES "^api-ms-win-")
        message(FATAL_ERROR "imports a DLL that is not the system's: ${dll}")
    endif()
    message(STATUS "imports ${dll}")
endforeach()

# Little-endian field of the file, as a number.
function(read_field offset size variable)
    file(READ ${PROGRAM} bytes OFFSET ${offset} LIMIT ${size} HEX)
    string(REGEX MATCHALL ".." bytes "${bytes}")
    list(REVERSE bytes)
    string(JOIN "" bytes ${bytes})
    math(EXPR value "0x${bytes}")
    set(${variable} ${value} PARENT_SCOPE)
endfunction()

read_field(60 4 header) # where the PE header starts (e_lfanew)
math(EXPR stamp_at "${header} + 8")
math(EXPR characteristics_at "${header} + 24 + 70")
read_field(${stamp_at} 4 stamp)
read_field(${characteristics_at} 2 characteristics)
foreach(mark IN ITEMS "DYNAMIC_BASE=0x0040" "NX_COMPAT=0x0100")
    string(REPLACE "=" ";" mark "${mark}")
    list(GET mark 0 name)
    list(GET mark 1 bit)
    math(EXPR set "${characteristics} & ${bit}")
    if(NOT set)
        message(FATAL_ERROR "DllCharacteristics ${characteristics} lacks ${name}")
    endif()
endforeach()
if(NOT stamp EQUAL 0)
    message(FATAL_ERROR "the PE header holds a link time: ${stamp}")
endif()
