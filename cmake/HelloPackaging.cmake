# SPDX-License-Identifier: MIT
# The packages a user installs, made by CPack from the install rules
# through the package presets (CMakePresets.json):
#
#   cpack --preset package          build/package/hello-anykey_<version>_<arch>.deb
#   cpack --preset package-windows  build/package-windows/hello-<version>-win32.zip
#
# The version is the project's. The program is stripped in both.
set(CPACK_PACKAGE_VENDOR "Seed 7f79ab3b maintainers")
set(CPACK_PACKAGE_CONTACT
    "Seed 7f79ab3b maintainers <maintainers@users.noreply.c-seed-7f79ab3b.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write a greeting and wait for one key")
set(CPACK_PACKAGE_DESCRIPTION [[
hello writes a greeting, waits for one key at the terminal, without echo
and without Enter, and ends with status 0. The manual page, hello(1),
says what it does in every case.]])
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
    set(CPACK_GENERATOR ZIP)
else()
    set(CPACK_GENERATOR DEB)
endif()

# Debian: the name, fields and files that Debian's tools and lintian expect.
# The package is not named hello: Debian's archive has an unrelated package
# of that name, at a higher version, which apt would upgrade ours to. The
# program keeps its name, which that package's command can be expected to
# have too: the two conflict, so that dpkg refuses one while the other is
# installed instead of failing halfway on a shared file, and apt offers to
# remove the other. Not Replaces: ours does not succeed that package, and
# the user, not dpkg, decides which one goes.
set(CPACK_DEBIAN_PACKAGE_NAME hello-anykey)
set(CPACK_DEBIAN_PACKAGE_CONFLICTS hello)
# The manual page compressed, the changelog and the copyright file in
# Debian's formats are made from the install tree by a script of its own.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/HelloDebianFiles.cmake)
set(CPACK_HELLO_STRIP ${CMAKE_STRIP})
set(CPACK_HELLO_BINDIR ${CMAKE_INSTALL_BINDIR})
set(CPACK_HELLO_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_HELLO_MANDIR ${CMAKE_INSTALL_MANDIR})

include(CPack)
