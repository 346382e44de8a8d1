cmake_minimum_required(VERSION 3.25)
# cmake -DOBJDUMP=<objdump> -DPROGRAM=<hello.exe> -P check_pe.cmake
# The executable is a 32-bit (PE32, i386) console program that imports
# system DLLs only: no MinGW runtime DLL has to travel with it.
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
