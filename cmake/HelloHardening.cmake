# SPDX-License-Identifier: MIT
# hello_hardening(<target>)
# Builds <target> with the hardening a Debian package gets by default, plus
# stack clash and control-flow protection where the compiler has them. A
# Windows build gets the linker's ASLR and DEP marks instead.
#
# Left out on purpose: immediate binding (-z now). It binds every imported
# C library function at start, which takes the program past the benchmark's
# target (scripts/bench.sh prints what it costs), for a program that reads
# one byte and has nothing to protect by it.
include(CheckCompilerFlag)
include(CheckPIESupported)

function(hello_hardening target)
    if(MSVC)
        return() # /DYNAMICBASE and /NXCOMPAT are the MSVC linker's defaults
    endif()
    if(WIN32)
        # ASLR and DEP, set explicitly though current binutils set them by
        # default. --high-entropy-va marks a 64-bit address space: it is a
        # PE32+ option, and the i686 linker rejects it.
        target_link_options(${target} PRIVATE LINKER:--dynamicbase,--nxcompat)
        return()
    endif()

    get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
    list(FILTER languages INCLUDE REGEX "^(C|CXX)$")
    check_pie_supported(OUTPUT_VARIABLE pie_output LANGUAGES ${languages})
    foreach(language IN LISTS languages)
        if(NOT CMAKE_${language}_LINK_PIE_SUPPORTED)
            message(FATAL_ERROR "cannot link a position-independent "
                "executable:\n${pie_output}")
        endif()
    endforeach()
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)

    # BEFORE: a later plain -Wformat would lower the project's -Wformat=2.
    target_compile_options(${target} BEFORE PRIVATE
        -fstack-protector-strong -Wformat -Werror=format-security)
    foreach(language IN LISTS languages)
        foreach(option -fstack-clash-protection -fcf-protection)
            string(MAKE_C_IDENTIFIER "HELLO_${language}_HAS${option}" known)
            check_compiler_flag(${language} ${option} ${known})
            if(${known})
                target_compile_options(${target} PRIVATE
                    $<$<COMPILE_LANGUAGE:${language}>:${option}>)
            endif()
        endforeach()
    endforeach()
    target_link_options(${target} PRIVATE LINKER:-z,relro)

    # The fortified C library functions need optimisation, and would hide
    # from the sanitizers the calls they check themselves.
    if(NOT HELLO_SANITIZERS AND NOT "${CMAKE_CXX_FLAGS} ${CMAKE_C_FLAGS}"
            MATCHES "-fsanitize=")
        target_compile_definitions(${target} PRIVATE
            $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
    endif()
endfunction()
